#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Pravio {

enum class PixelFormat {
    bgra,  // one plane, 4 bytes a pixel, B G R A in memory (cairo ARGB32, libyuv "ARGB")
    i420,  // three planes: Y at full size, U and V at half size rounded up
};

// A reference-counted picture. Copies share the pixels; when the last copy goes, the storage
// returns to the pool it came from (if that still exists). Planes start 64-byte aligned and rows
// are padded to 64 bytes, which the SIMD converters like.
class PixelBuffer {
public:
    PixelBuffer() = default;

    // A buffer of its own, not pooled, zero-filled.
    static PixelBuffer make(PixelFormat format, int width, int height);

    explicit operator bool() const { return storage_ != nullptr; }
    PixelFormat format() const;
    int width() const;
    int height() const;
    int planeCount() const { return format() == PixelFormat::bgra ? 1 : 3; }
    std::uint8_t* plane(int index) const;
    int stride(int index) const;
    int planeHeight(int index) const;
    // How many holders share these pixels; 1 means the caller may write without disturbing others.
    long useCount() const { return storage_.use_count(); }
    // Another holder of the same pixels with a count of its own: useCount() of it and its copies
    // counts only them, and the pixels stay until every holder has gone.
    PixelBuffer separateHolder() const;

    struct Storage;

private:
    friend class PixelBufferPool;
    explicit PixelBuffer(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}

    std::shared_ptr<Storage> storage_;
};

}  // namespace Pravio
