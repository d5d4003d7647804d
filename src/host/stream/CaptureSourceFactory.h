#pragma once

#include <memory>

#include "host/capture/CaptureStream.h"
#include "host/stream/FrameSourceFactory.h"

namespace Pravio {

// The real desktop's frame sources: screen capture through the platform's CaptureService.
class CaptureSourceFactory final : public FrameSourceFactory {
public:
    explicit CaptureSourceFactory(std::shared_ptr<CaptureService> service) : service_(std::move(service)) {}

    // A window source needs its window record, a display source its display record.
    std::shared_ptr<FrameSource> makeFrameSource(const CaptureTarget& target, int fps, int width,
                                                 int height) override;

private:
    const std::shared_ptr<CaptureService> service_;
};

}  // namespace Pravio
