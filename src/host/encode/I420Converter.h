#pragma once

#include <memory>

#include "host/base/PixelBuffer.h"

namespace Pravio {

class PixelBufferPool;

// Turns any picture (BGRA or I420, any size) into I420 of one size, the form both library
// encoders take. Used on one thread at a time.
class I420Converter {
public:
    I420Converter(int width, int height);
    ~I420Converter();

    // An I420 picture of the converter's size; the input itself when it already is one. Empty
    // when the input is empty.
    PixelBuffer convert(const PixelBuffer& picture);

private:
    int width_;
    int height_;
    std::shared_ptr<PixelBufferPool> pool_;
    std::shared_ptr<PixelBufferPool> scratchPool_;  // I420 at the input's size, before scaling
};

}  // namespace Pravio
