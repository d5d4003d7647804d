#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "host/PixelBuffer.h"

namespace Pravio {

// Recycles pictures of one format and size. Any thread may acquire; released buffers come back
// from whichever thread drops the last copy.
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    static std::shared_ptr<PixelBufferPool> make(PixelFormat format, int width, int height,
                                                 std::size_t keepFree = 6);

    // Every byte zero: nothing of an earlier picture can leak into the next one.
    PixelBuffer acquire();
    // For writers that overwrite every pixel of every plane (converters, full-frame renders);
    // the content is whatever an earlier picture left.
    PixelBuffer acquireForOverwrite();

    PixelFormat format() const { return format_; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    PixelBufferPool(PixelFormat format, int width, int height, std::size_t keepFree);
    void recycle(std::unique_ptr<PixelBuffer::Storage> storage);

    const PixelFormat format_;
    const int width_;
    const int height_;
    const std::size_t keepFree_;
    std::mutex mutex_;  // guards free_
    std::vector<std::unique_ptr<PixelBuffer::Storage>> free_;
};

}  // namespace Pravio
