#pragma once

#include <optional>
#include <vector>

#include "shared/base/Bytes.h"
#include "shared/wire/Codec.h"

namespace Pravio {

// What a decoder needs before the key frame that follows it.
struct VideoConfig {
    Codec codec = Codec::h264;
    int nalLengthSize = 4;
    int width = 0;
    int height = 0;
    std::vector<Bytes> parameterSets;  // in the encoder's order, without prefix or start code

    // Preconditions: nalLengthSize in 0..255, at most 255 sets of at most 65535 bytes each.
    Bytes encode() const;
    static std::optional<VideoConfig> decode(ByteView body);

    friend bool operator==(const VideoConfig&, const VideoConfig&) = default;
};

}  // namespace Pravio
