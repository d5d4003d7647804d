#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "host/base/PixelBuffer.h"

namespace Pravio {

// Reads the first picture of an image file in any format gdk-pixbuf knows (PNG, JPEG, GIF, BMP,
// TIFF, SVG ...) as premultiplied BGRA, ready to draw with cairo.
class ImageFile {
public:
    enum class Failure {
        unreadable,  // the file cannot be opened
        noImage,     // it opens, but holds no picture this system can decode
    };

    struct Result {
        std::optional<PixelBuffer> image;
        std::optional<Failure> failure;
    };

    // Only regular files of at most `maxFileSize` bytes are read; opening never blocks.
    static Result read(const std::filesystem::path& path);

    static constexpr std::size_t maxFileSize = 256u << 20;
};

}  // namespace Pravio
