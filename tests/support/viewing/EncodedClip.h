#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "shared/base/Bytes.h"
#include "shared/wire/Codec.h"
#include "shared/wire/VideoConfig.h"

namespace Pravio::Testing {

// Real x264 or x265 output, as the host sends it: every key frame comes with its configuration.
struct EncodedFrame {
    std::optional<VideoConfig> config;
    Bytes data;
    bool key = false;
};

struct ClipRequest {
    Codec codec = Codec::h264;
    int width = 320;
    int height = 240;
    int frames = 6;
    // The picture's colour (R, G, B); a small box moves over it so every frame differs.
    std::array<std::uint8_t, 3> colour{200, 40, 40};
    // Instead: moving texture and gradients, closer to a desktop's detail (benchmarks).
    bool textured = false;
    // The box moves down the picture, each frame a box's height further, instead of along its top.
    bool boxMovesDown = false;
};

// Encodes a clip with the host's own encoder; empty when no session could be made.
std::vector<EncodedFrame> encodeClip(const ClipRequest& request);

}  // namespace Pravio::Testing
