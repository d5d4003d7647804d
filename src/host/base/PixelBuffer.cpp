/*
 * Lays out a picture's planes in a single block of memory and gives access to them. Storage
 * computes strides, heights and offsets once in its constructor, and the accessors only read them.
 * Those accessors dereference the storage unchecked, so an empty PixelBuffer must be tested with
 * its bool operator first.
 */
#include "host/base/PixelBuffer.h"

#include <cstring>
#include <stdexcept>

#include "host/base/PixelBufferStorage.h"

namespace Pravio {
namespace {

// Rounds up to a multiple of 64: a BGRA row of 100 pixels takes 400 bytes and gets a stride of
// 448.
constexpr int align64(int value) {
    return (value + 63) & ~63;
}

}  // namespace

PixelBuffer::Storage::Storage(PixelFormat format_, int width_, int height_, bool allocate)
    : format(format_), width(width_), height(height_) {
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("picture size must be positive");
    }
    if (format == PixelFormat::bgra) {
        strides = {align64(width * 4), 0, 0};
        heights = {height, 0, 0};
    } else {
        // Rounding up keeps a chroma sample for the last column and row of an odd size: 5 × 5 luma
        // has 3 × 3 chroma.
        const int chromaWidth = (width + 1) / 2;
        const int chromaHeight = (height + 1) / 2;
        strides = {align64(width), align64(chromaWidth), align64(chromaWidth)};
        heights = {height, chromaHeight, chromaHeight};
    }
    // Planes follow each other without gaps. I420 at 5 × 5 has strides of 64 and heights 5, 3, 3,
    // so offsets 0, 320, 512 and size 704. BGRA's unused planes add nothing.
    for (int i = 0; i < 3; ++i) {
        offsets[i] = size;
        size += static_cast<std::size_t>(strides[i]) * heights[i];
    }
    if (!allocate) {
        return;
    }
    // Strides are multiples of 64, so the size is as well, as aligned_alloc may require, and each
    // plane starts aligned.
    bytes.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, size)));
    if (!bytes) {
        throw std::bad_alloc();
    }
}

PixelBuffer::Storage::~Storage() {
    if (releaseExternal) {
        releaseExternal();
    }
}

void PixelBuffer::Storage::zero() {
    if (format == PixelFormat::bgra) {
        std::memset(data(), 0, size);
        return;
    }
    // Zero in YUV is green; "empty" for a video picture is black: Y 0, U and V at their midpoint.
    std::memset(data(), 0, offsets[1]);
    std::memset(data() + offsets[1], 128, size - offsets[1]);
}

PixelBuffer PixelBuffer::make(PixelFormat format, int width, int height) {
    auto storage = std::make_shared<Storage>(format, width, height);
    storage->zero();
    return PixelBuffer(std::move(storage));
}

PixelBuffer PixelBuffer::separateHolder() const {
    if (!storage_) {
        return {};
    }
    // The new pointer has its own count and a deleter that frees nothing; the captured copy of
    // storage_ keeps the pixels alive until that count reaches zero.
    return PixelBuffer(std::shared_ptr<Storage>(storage_.get(), [keep = storage_](Storage*) {}));
}

PixelFormat PixelBuffer::format() const {
    return storage_->format;
}
int PixelBuffer::width() const {
    return storage_->width;
}
int PixelBuffer::height() const {
    return storage_->height;
}
std::uint8_t* PixelBuffer::plane(int index) const {
    return storage_->data() + storage_->offsets[index];
}
int PixelBuffer::stride(int index) const {
    return storage_->strides[index];
}
int PixelBuffer::planeHeight(int index) const {
    return storage_->heights[index];
}

}  // namespace Pravio
