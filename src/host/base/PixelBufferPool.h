#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/base/PixelBuffer.h"

namespace Pravio {

// Recycles pictures of one format and size. Any thread may acquire; released buffers come back
// from whichever thread drops the last copy.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    static std::shared_ptr<PixelBufferPool> make(PixelFormat format, int width, int height,
                                                 std::size_t keepFree = 6);

    // Memory for one picture that lives elsewhere (a segment shared with the display server, so
    // the server can write the picture in place), 64-byte aligned. `release` runs once, on
    // whichever thread lets the picture go, when the pool no longer keeps it.
    struct ExternalMemory {
        std::uint8_t* bytes = nullptr;
        std::function<void()> release;
    };
    // Asked for the bytes each new picture needs; none falls back to memory of the pool's own.
    using MemoryProvider = std::function<std::optional<ExternalMemory>(std::size_t bytes)>;
    static std::shared_ptr<PixelBufferPool> make(PixelFormat format, int width, int height,
                                                 std::size_t keepFree, MemoryProvider provider);

    // Every byte zero: nothing of an earlier picture can leak into the next one.
    PixelBuffer acquire();
    // For writers that overwrite every pixel of every plane (converters, full-frame renders);
    // the content is whatever an earlier picture left.
    PixelBuffer acquireForOverwrite();

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    PixelBufferPool(PixelFormat format, int width, int height, std::size_t keepFree, MemoryProvider provider);
    std::unique_ptr<PixelBuffer::Storage> makeStorage();
    void recycle(std::unique_ptr<PixelBuffer::Storage> storage);

    const PixelFormat format_;
    const int width_;
    const int height_;
    const std::size_t keepFree_;
    const MemoryProvider provider_;
    std::mutex mutex_;  // guards free_
    std::vector<std::unique_ptr<PixelBuffer::Storage>> free_;
};

}  // namespace Pravio
