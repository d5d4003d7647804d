/*
 * Makes a frame source for a capture target only when both the executor and the synthetic host
 * were given; without either one the caller gets null and must check for it.
 */
#include "host/synthetic/SyntheticSourceFactory.h"

#include "host/synthetic/SyntheticSource.h"

namespace Pravio {

std::shared_ptr<FrameSource> SyntheticSourceFactory::makeFrameSource(const CaptureTarget& target, int fps,
                                                                     int width, int height) {
    if (!main_ || !host_) {
        return nullptr;
    }
    return SyntheticSource::make(*main_, host_, target.windowID(), fps,
                                 {static_cast<double>(width), static_cast<double>(height)});
}

}  // namespace Pravio
