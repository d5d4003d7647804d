#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/Bytes.h"

namespace Pravio {

// Window and display thumbnails: a 32-bit id, then the JPEG.
struct Thumbnail {
    std::uint32_t id = 0;
    Bytes image;
};

// Application icons: a 16-bit id length, the UTF-8 application id, then the PNG.
struct AppIcon {
    std::string appID;
    Bytes image;
};

Bytes thumbnailBody(std::uint32_t id, ByteView jpeg);
// None unless at least one image byte follows the id.
std::optional<Thumbnail> parseThumbnail(ByteView body);

// The id must be shorter than 65536 bytes.
Bytes appIconBody(std::string_view appID, ByteView png);
// None when no image byte follows the id or the id is not valid UTF-8.
std::optional<AppIcon> parseAppIcon(ByteView body);

// Ping and pong carry one unsigned 64-bit number.
Bytes pingBody(std::uint64_t value);
std::optional<std::uint64_t> parsePingBody(ByteView body);

}  // namespace Pravio
