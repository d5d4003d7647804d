#pragma once

#include <memory>

#include "host/capture/CaptureStream.h"
#include "host/stream/FrameSourceFactory.h"

namespace Pravio::X11 {

// The X server's frame sources: display and window capture through the capture streams `service`
// makes (the X server's own, or a test's in its place).
class X11FrameSources final : public FrameSourceFactory {
public:
    explicit X11FrameSources(std::shared_ptr<CaptureService> service) : service_(std::move(service)) {}

    // A window source needs its window record, a display source its display record.
    std::shared_ptr<FrameSource> makeFrameSource(const CaptureTarget& target, int fps, int width,
                                                 int height) override;

private:
    const std::shared_ptr<CaptureService> service_;
};

}  // namespace Pravio::X11
