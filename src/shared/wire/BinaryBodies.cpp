/*
 * Packs and unpacks message bodies that carry raw bytes instead of JSON. Each parser checks the
 * size before it reads and copies what it keeps, so a result outlives the body it came from.
 */
#include "shared/wire/BinaryBodies.h"

#include "shared/base/BigEndian.h"
#include "shared/base/UTF8.h"

namespace Pravio {

Bytes thumbnailBody(std::uint32_t id, ByteView jpeg) {
    Bytes out;
    out.reserve(4 + jpeg.size());
    appendBigEndian32(out, id);
    out.insert(out.end(), jpeg.begin(), jpeg.end());
    return out;
}

std::optional<Thumbnail> parseThumbnail(ByteView body) {
    if (body.size() <= 4) {
        return std::nullopt;
    }
    return Thumbnail{readBigEndianUInt32(0, body), Bytes(body.begin() + 4, body.end())};
}

Bytes appIconBody(std::string_view appID, ByteView png) {
    Bytes out;
    out.reserve(2 + appID.size() + png.size());
    // The cast keeps the low 16 bits: an id of 65536 bytes would be written as length 0.
    appendBigEndian16(out, static_cast<std::uint16_t>(appID.size()));
    const ByteView id = asBytes(appID);
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), png.begin(), png.end());
    return out;
}

std::optional<AppIcon> parseAppIcon(ByteView body) {
    if (body.size() < 3) {
        return std::nullopt;
    }
    const std::size_t length = readBigEndianUInt16(0, body);
    // Also refuses an id without an image: with length 3, a body needs at least 6 bytes. This
    // check keeps the subspan below in range.
    if (2 + length >= body.size()) {
        return std::nullopt;
    }
    const std::string_view id = asText(body.subspan(2, length));
    if (!isValidUTF8(id)) {
        return std::nullopt;
    }
    return AppIcon{std::string(id), Bytes(body.begin() + 2 + length, body.end())};
}

Bytes pingBody(std::uint64_t value) {
    Bytes out;
    appendBigEndian64(out, value);
    return out;
}

std::optional<std::uint64_t> parsePingBody(ByteView body) {
    // Longer bodies are refused too, not cut to eight bytes.
    if (body.size() != 8) {
        return std::nullopt;
    }
    return readBigEndianUInt64(0, body);
}

}  // namespace Pravio
