/*
 * Compresses a picture to JPEG with TurboJPEG, taking BGRA through the library's colour conversion
 * and I420 planes as they are. Both paths use 4:2:0 chroma and share one output buffer, which
 * TurboJPEG allocates and which is copied into Bytes at the end.
 */
#include "host/base/JPEG.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Pravio {
namespace {

struct TurboJPEGClose {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct TurboJPEGFree {
    void operator()(unsigned char* bytes) const { tjFree(bytes); }
};

// Maps 0 to 1 onto TurboJPEG's 1 to 100: 0.62 gives 62, while 0 gives 1 and 1.7 gives 100.
int turboQuality(double quality) {
    // lround has no defined result for NaN or infinity, so both become the lowest quality.
    if (!std::isfinite(quality)) {
        quality = 0;
    }
    return std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
}

}  // namespace

std::optional<Bytes> jpegData(const PixelBuffer& image, double quality) {
    if (!image) {
        return std::nullopt;
    }
    std::unique_ptr<void, TurboJPEGClose> compressor(tjInitCompress());
    if (!compressor) {
        return std::nullopt;
    }
    // A null pointer makes TurboJPEG allocate the output itself, so tjFree has to release it.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    int result;
    if (image.format() == PixelFormat::bgra) {
        result = tjCompress2(compressor.get(), image.plane(0), image.width(), image.stride(0), image.height(),
                             TJPF_BGRX, &out, &outSize, TJSAMP_420, turboQuality(quality), 0);
    } else {
        const unsigned char* planes[3] = {image.plane(0), image.plane(1), image.plane(2)};
        const int strides[3] = {image.stride(0), image.stride(1), image.stride(2)};
        result = tjCompressFromYUVPlanes(compressor.get(), planes, image.width(), strides, image.height(),
                                         TJSAMP_420, &out, &outSize, turboQuality(quality), 0);
    }
    // Ownership is taken before the result is checked, so a buffer left by a failed call is freed
    // too.
    std::unique_ptr<unsigned char, TurboJPEGFree> owned(out);
    if (result != 0 || !owned || outSize == 0) {
        return std::nullopt;
    }
    return Bytes(owned.get(), owned.get() + outSize);
}

}  // namespace Pravio
