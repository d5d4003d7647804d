/*
 * Helpers for tests that check log lines, pixels and encoded images. LogCapture remembers how long
 * the log was and later reads what was added. The colour helpers bring pixel buffers, decoded PNGs
 * and fractional colours into one Colour type, so `near` can compare them. Including the header
 * also sends the log to a scratch folder before main runs, unless XDG_STATE_HOME is already set.
 */
#pragma once

#include <spng.h>
#include <stdlib.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/base/PNG.h"
#include "host/base/PixelBuffer.h"
#include "shared/base/Bytes.h"
#include "shared/base/Log.h"
#include "support/ScratchDirectory.h"

namespace Pravio::SyntheticTesting {

namespace fs = std::filesystem;

// Lines logged since construction, without their time stamps.
class LogCapture {
public:
    LogCapture() : offset_(size()) {}
    // Flushes first, so lines still waiting to be written are included. Each call reads again from
    // the starting offset and returns the earlier lines too.
    std::vector<std::string> lines() const {
        flushLog();
        std::ifstream in(file(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            // Cuts the first 13 characters, so a line of 20 keeps its last 7. A line of 13 or
            // fewer is returned whole.
            result.push_back(line.size() > 13 ? line.substr(13) : line);
        }
        return result;
    }

private:
    static fs::path file() { return logDirectory().value() / "Pravio.log"; }
    // The flush puts lines logged earlier before the offset. A log file that doesn't exist yet
    // counts as 0 bytes, so the capture then begins at its first line.
    static std::uintmax_t size() {
        flushLog();
        std::error_code error;
        const auto bytes = fs::file_size(file(), error);
        return error ? 0 : bytes;
    }
    std::uintmax_t offset_;
};

struct Colour {
    int r, g, b, a;
};

// Straight colour of a premultiplied BGRA pixel at (x, y) from the top-left.
inline Colour pixel(const PixelBuffer& buffer, int x, int y) {
    // Rows lie stride(0) bytes apart, which may be more than width * 4. The bytes are stored blue,
    // green, red, alpha, hence the indexes 2, 1, 0, 3.
    const std::uint8_t* p = buffer.plane(0) + y * buffer.stride(0) + x * 4;
    return {p[2], p[1], p[0], p[3]};
}

// Alpha is not compared, so two colours that differ only there are near.
inline bool near(Colour a, Colour b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Takes channels from 0 to 1 and rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. Values
// outside that range are not clamped.
inline Colour colour255(double r, double g, double b) {
    return {static_cast<int>(r * 255 + 0.5), static_cast<int>(g * 255 + 0.5), static_cast<int>(b * 255 + 0.5),
            255};
}

// Width and height from a JPEG's header.
inline std::pair<int, int> jpegSize(const Bytes& jpeg) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace);
    tjDestroy(handle);
    return {width, height};
}

// Pixels are 4 bytes each with no row padding: at width 10, pixel (3, 2) starts at byte (2 * 10 +
// 3) * 4 = 92. The coordinates must lie inside the picture.
struct DecodedPNG {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    Colour at(int x, int y) const {
        const std::uint8_t* p = rgba.data() + (y * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// Width and height are set only after the whole image has decoded, so 0 by 0 means failure. Check
// them and not `rgba`, which may already have been resized.
inline DecodedPNG decodePNG(const Bytes& png) {
    DecodedPNG image;
    spng_ctx* context = spng_ctx_new(0);
    spng_set_png_buffer(context, png.data(), png.size());
    spng_ihdr header{};
    if (spng_get_ihdr(context, &header) == 0) {
        std::size_t size = 0;
        spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size);
        image.rgba.resize(size);
        if (spng_decode_image(context, image.rgba.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
            image.width = static_cast<int>(header.width);
            image.height = static_cast<int>(header.height);
        }
    }
    spng_ctx_free(context);
    return image;
}

// A picture of one opaque colour, as a PNG file's bytes.
inline Bytes solidPNG(int width, int height, Colour colour) {
    // The colour's own alpha is ignored in favour of 255, and its channels must fit in 0 to 255.
    // If encoding fails, the result is empty.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < width * height; ++i) {
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(colour.r), static_cast<std::uint8_t>(colour.g),
                                 static_cast<std::uint8_t>(colour.b), 255});
    }
    return pngDataFromRGBA(rgba, width, height, width * 4).value_or(Bytes{});
}

// Makes the parent folders and replaces an existing file. The temporary stream closes at the end
// of its statement, so the text is written out before the function returns.
inline void writeFile(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Keeps these tests' log lines out of the user's own log.
// The folder goes at exit, once the log writer has written everything.
struct LogHome {
    Testing::ScratchDirectory dir;
    LogHome() { ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1); }
    // A destructor's body runs before its members are destroyed, so the flush still finds the
    // folder that `dir` then removes.
    ~LogHome() { flushLog(); }
};

inline const bool logsRedirected = [] {
    if (!std::getenv("XDG_STATE_HOME")) {
        // Static, so the folder lasts until the process exits and not just until this lambda
        // returns.
        static LogHome home;
    }
    return true;
}();

}  // namespace Pravio::SyntheticTesting
