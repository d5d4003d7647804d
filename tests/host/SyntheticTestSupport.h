/*
 * Shared helpers for host tests that draw or write pictures: temporary folders, captured log
 * lines, pixel reading and comparison, JPEG sizes and file writing. Including it also has an
 * effect at start-up, since logsRedirected points XDG_STATE_HOME at a temporary folder unless the
 * variable is already set. LogCapture reads the shared log from a remembered offset, so it has to
 * be constructed before the action whose lines are wanted.
 */
#pragma once

#include <stdlib.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/PixelBuffer.h"
#include "shared/Bytes.h"
#include "shared/Log.h"

namespace Pravio::SyntheticTesting {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends with
        // them.
        std::string name = (fs::temp_directory_path() / "pravio-synthetic-XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// Lines logged since construction, without their time stamps.
class LogCapture {
public:
    // size() flushes first, so lines still buffered at this point land before the offset and
    // aren't reported as new.
    LogCapture() : offset_(size()) {}
    std::vector<std::string> lines() const {
        flushLog();
        std::ifstream in(file(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            // Cuts the 13 characters of the time stamp. A line of 13 or fewer is kept whole.
            result.push_back(line.size() > 13 ? line.substr(13) : line);
        }
        return result;
    }

private:
    static fs::path file() { return logDirectory() / "Pravio.log"; }
    static std::uintmax_t size() {
        flushLog();
        std::error_code error;
        const auto bytes = fs::file_size(file(), error);
        // A log file that doesn't exist yet counts as empty, so reading later starts at its
        // beginning.
        return error ? 0 : bytes;
    }
    std::uintmax_t offset_;
};

struct Colour {
    int r, g, b, a;
};

// Straight colour of a premultiplied BGRA pixel at (x, y) from the top-left.
inline Colour pixel(const PixelBuffer& buffer, int x, int y) {
    // Rows are stepped by the stride, not by width × 4, because they may end in padding.
    const std::uint8_t* p = buffer.plane(0) + y * buffer.stride(0) + x * 4;
    return {p[2], p[1], p[0], p[3]};
}

// Alpha is left out of the comparison, so two colours that differ only there count as near.
inline bool near(Colour a, Colour b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

inline Colour colour255(double r, double g, double b) {
    // Adding 0.5 rounds to the nearest value where the cast alone would cut: 0.5 gives 127.5 + 0.5
    // = 128.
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

inline void writeFile(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Keeps these tests' log lines out of the user's own log.
inline const bool logsRedirected = [] {
    if (!std::getenv("XDG_STATE_HOME")) {
        // Being static, the folder lasts until the process exits and is then deleted with the logs
        // in it.
        static TempDir home;
        ::setenv("XDG_STATE_HOME", home.path.c_str(), 1);
    }
    return true;
}();

}  // namespace Pravio::SyntheticTesting
