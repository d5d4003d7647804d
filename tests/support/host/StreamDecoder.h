#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "shared/wire/Codec.h"
#include "support/LinkHarness.h"

namespace Pravio::Testing {

// One decoded picture: its size and the colour at its middle as 0xRRGGBB.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::uint32_t centre = 0;
    std::uint32_t at(double fx, double fy) const;
    std::vector<std::uint8_t> y, u, v;  // the planes, tightly packed
    bool fullRange = false;             // as the stream says
};

// Decodes one stream's video messages the way a viewer does: parameter sets from each
// configuration ahead of the next key frame, every frame through libavcodec.
class StreamDecoder {
public:
    explicit StreamDecoder(Codec codec);
    ~StreamDecoder();
    // Takes a videoConfig or videoFrame message; the picture when one came out of a frame.
    std::optional<DecodedPicture> feed(const Received& message);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether two 0xRRGGBB colours differ by at most `tolerance` in every channel.
bool closeColours(std::uint32_t a, std::uint32_t b, int tolerance = 24);

}  // namespace Pravio::Testing
