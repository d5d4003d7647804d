#pragma once

#include <memory>

#include "host/base/FrameSource.h"
#include "host/stream/CaptureTarget.h"

namespace Pravio {

// The host's desktop as a stream pipeline sees it: the one place that turns a target into a
// frame source, so the pipeline never knows whether it shows the real screen or the synthetic one.
// Called on the main queue.
class FrameSourceFactory {
public:
    virtual ~FrameSourceFactory() = default;

    // A source of `width` × `height` pixel pictures at up to `fps` a second, not yet started; none
    // when the target can't be captured (a record it needs is missing).
    virtual std::shared_ptr<FrameSource> makeFrameSource(const CaptureTarget& target, int fps, int width,
                                                         int height) = 0;
};

}  // namespace Pravio
