#pragma once

#include <memory>

#include "host/stream/FrameSourceFactory.h"
#include "host/synthetic/SyntheticHost.h"
#include "shared/base/Executor.h"

namespace Pravio {

// The synthetic desktop's frame sources: pictures drawn from the synthetic host, of one of its
// windows for a window source and of its display for every other.
class SyntheticSourceFactory final : public FrameSourceFactory {
public:
    // `main` is where the sources' timers run.
    SyntheticSourceFactory(std::shared_ptr<Executor> main, std::shared_ptr<SyntheticHost> host)
        : main_(std::move(main)), host_(std::move(host)) {}

    std::shared_ptr<FrameSource> makeFrameSource(const CaptureTarget& target, int fps, int width,
                                                 int height) override;

private:
    const std::shared_ptr<Executor> main_;
    const std::shared_ptr<SyntheticHost> host_;
};

}  // namespace Pravio
