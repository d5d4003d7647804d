#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/base/PixelBufferPool.h"

namespace Pravio::X11 {

// The pictures scaled from one monitor picture, shared by the streams that show it at the same
// size: the first stream to need a size scales into the capture's pool for that size, the others
// take its picture. Sizes the capture scaled itself come made. Each taker gets a holder of its own
// (PixelBuffer::separateHolder), so a stream counts only its own consumer's copies as held. Any
// thread.
class ScaledPictures {
public:
    ScaledPictures(std::vector<std::shared_ptr<PixelBufferPool>> pools, std::vector<PixelBuffer> made);

    // The picture at this format and size; `scale` fills it if no stream has made it yet.
    PixelBuffer take(PixelFormat format, int width, int height,
                     const std::function<void(PixelBuffer&)>& scale);

private:
    const std::vector<std::shared_ptr<PixelBufferPool>> pools_;
    std::mutex mutex_;  // held while scaling, so that a second stream waits instead of scaling too
    std::vector<PixelBuffer> made_;
};

}  // namespace Pravio::X11
