/*
 * Brings a picture to I420 at one size in up to two steps: colours first, then scaling, which
 * works on I420 planes. A picture that already fits is returned as it is.
 */
#include "host/encode/I420Converter.h"

#include <libyuv.h>

#include "host/base/PixelBufferPool.h"
#include "shared/base/StreamColours.h"

namespace Pravio {

I420Converter::I420Converter(int width, int height)
    : width_(width), height_(height), pool_(PixelBufferPool::make(PixelFormat::i420, width, height, 2)) {}

I420Converter::~I420Converter() = default;

PixelBuffer I420Converter::convert(const PixelBuffer& picture) {
    if (!picture) {
        return {};
    }
    const bool sameSize = picture.width() == width_ && picture.height() == height_;
    if (picture.format() == PixelFormat::i420 && sameSize) {
        return picture;
    }
    PixelBuffer i420 = picture;
    if (picture.format() == PixelFormat::bgra) {
        if (sameSize) {
            // At the right size the colour conversion writes straight into the final buffer, and
            // no scaling follows.
            i420 = pool_->acquireForOverwrite();
        } else {
            // The scratch pool is kept while inputs stay the same size and made anew when the size
            // changes.
            if (!scratchPool_ || scratchPool_->width() != picture.width() ||
                scratchPool_->height() != picture.height()) {
                scratchPool_ = PixelBufferPool::make(PixelFormat::i420, picture.width(), picture.height(), 1);
            }
            i420 = scratchPool_->acquireForOverwrite();
        }
        StreamColours::toI420(picture.plane(0), picture.stride(0), i420.plane(0), i420.stride(0),
                              i420.plane(1), i420.stride(1), i420.plane(2), i420.stride(2), picture.width(),
                              picture.height());
        if (sameSize) {
            return i420;
        }
    }
    // Both an I420 input of another size and a BGRA one converted into the scratch buffer are
    // scaled here.
    PixelBuffer scaled = pool_->acquireForOverwrite();
    libyuv::I420Scale(i420.plane(0), i420.stride(0), i420.plane(1), i420.stride(1), i420.plane(2),
                      i420.stride(2), i420.width(), i420.height(), scaled.plane(0), scaled.stride(0),
                      scaled.plane(1), scaled.stride(1), scaled.plane(2), scaled.stride(2), width_, height_,
                      libyuv::kFilterBilinear);
    return scaled;
}

}  // namespace Pravio
