/*
 * Converts a video configuration to and from a message body: seven fixed bytes (codec, NAL length
 * size, width, height, set count), then each parameter set behind a two-byte length. encode and
 * decode must agree on this order and on big-endian numbers.
 */
#include "shared/wire/VideoConfig.h"

#include <algorithm>

#include "shared/base/BigEndian.h"

namespace Pravio {

Bytes VideoConfig::encode() const {
    Bytes out;
    std::size_t total = 7;
    for (const Bytes& set : parameterSets) {
        // Sets of 10 and 4 bytes give 7 + 12 + 6 = 25.
        total += 2 + set.size();
    }
    out.reserve(total);
    out.push_back(wireValue(codec));
    out.push_back(static_cast<std::uint8_t>(nalLengthSize));
    // A size beyond 16 bits is pinned rather than wrapped: 70000 goes out as 65535.
    appendBigEndian16(out, static_cast<std::uint16_t>(std::clamp(width, 0, 65535)));
    appendBigEndian16(out, static_cast<std::uint16_t>(std::clamp(height, 0, 65535)));
    out.push_back(static_cast<std::uint8_t>(parameterSets.size()));
    for (const Bytes& set : parameterSets) {
        appendBigEndian16(out, static_cast<std::uint16_t>(set.size()));
        out.insert(out.end(), set.begin(), set.end());
    }
    return out;
}

std::optional<VideoConfig> VideoConfig::decode(ByteView body) {
    if (body.size() < 7) {
        return std::nullopt;
    }
    const auto codec = codecFromWireValue(body[0]);
    if (!codec) {
        return std::nullopt;
    }
    VideoConfig config;
    config.codec = *codec;
    config.nalLengthSize = body[1];
    config.width = readBigEndianUInt16(2, body);
    config.height = readBigEndianUInt16(4, body);
    const int count = body[6];
    std::size_t offset = 7;
    for (int i = 0; i < count; ++i) {
        // offset never passes body.size(), so the unsigned subtraction can't wrap. A count that
        // promises more sets than the body holds ends here.
        if (body.size() - offset < 2) {
            return std::nullopt;
        }
        const std::size_t length = readBigEndianUInt16(offset, body);
        offset += 2;
        if (body.size() - offset < length) {
            return std::nullopt;
        }
        config.parameterSets.emplace_back(body.begin() + offset, body.begin() + offset + length);
        offset += length;
    }
    return config;
}

}  // namespace Pravio
