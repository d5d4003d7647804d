#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace Pravio {

// The rows in which a picture in planar 4:2:0 differs from the picture before it, and the columns
// within them, so that a picture kept from earlier can be brought up to date, and put on the
// screen, by that rectangle alone: a small change to a large picture costs a small conversion and
// a small put. The rows are found from the top and from the bottom, and the columns from either
// end of each of those rows, so a picture that changed everywhere costs next to nothing. The
// picture before is held, not copied: in motion a copy of every picture would cost more than the
// comparison.
// One thread at a time.
class ChangedRows {
public:
    // Rows [top, bottom) and columns [left, right), all even but an odd picture's last, so each
    // band starts on a chroma sample.
    struct Band {
        int top = 0;
        int bottom = 0;
        int left = 0;
        int right = 0;
        bool empty() const { return bottom <= top; }
        Band joined(Band other) const;
    };

    // A picture's planes, and what keeps them as they are while held.
    struct Picture {
        std::array<const std::uint8_t*, 3> planes{};
        std::array<int, 3> strides{};
        int width = 0;
        int height = 0;
        // Without an owner the picture is not kept, and the next one is compared with nothing.
        std::shared_ptr<const void> owner;
    };

    // Where this picture differs from the last one compared (all of it after forget(), after a
    // picture without owner, or for a picture of another size); holds on to this one.
    Band compare(Picture picture);
    void forget();

private:
    Picture kept_;
};

}  // namespace Pravio
