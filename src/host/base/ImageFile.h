#pragma once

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

    static Result read(const std::filesystem::path& path);
};

}  // namespace Pravio
