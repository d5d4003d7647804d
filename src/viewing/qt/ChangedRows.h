#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Pravio {

// The rows in which a picture in planar 4:2:0 differs from the picture before it, so that a
// picture kept from earlier can be brought up to date, and put on the screen, by those rows
// alone: a small change to a large picture costs a small conversion. The rows are found from
// the top and from the bottom, so a picture that changed everywhere costs next to nothing.
// One thread at a time.
class ChangedRows {
public:
    // Rows [top, bottom), both even, so each band starts on a chroma row.
    struct Band {
        int top = 0;
        int bottom = 0;
        bool empty() const { return bottom <= top; }
        Band joined(Band other) const;
    };

    // The rows where this picture differs from the last one compared (all of them after forget()
    // or for a picture of another size); remembers this one.
    Band compare(const std::array<const std::uint8_t*, 3>& planes, const std::array<int, 3>& strides,
                 int width, int height);
    void forget();

private:
    int width_ = 0;
    int height_ = 0;
    std::array<std::vector<std::uint8_t>, 3> kept_;
};

}  // namespace Pravio
