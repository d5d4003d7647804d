#pragma once

#include <memory>
#include <string>

#include "host/capture/CaptureStream.h"

namespace Pravio::X11 {

// Screen capture on an X11 server: displays from the root window over a RandR monitor through
// MIT-SHM, windows from their Composite pixmap. Each stream opens its own connection and works
// on the capture queue it is given; DAMAGE tells it when a picture changed and a 1/fps tick
// paces delivery, so a still screen sends nothing.
class X11CaptureService final : public CaptureService {
public:
    // `display` names the X display; empty means $DISPLAY.
    static std::shared_ptr<X11CaptureService> make(std::string display = {});

    std::shared_ptr<CaptureStream> makeStream(CaptureFilter filter, CaptureConfiguration configuration,
                                              std::weak_ptr<CaptureStreamDelegate> delegate) override;

private:
    explicit X11CaptureService(std::string display) : display_(std::move(display)) {}
    const std::string display_;
};

}  // namespace Pravio::X11
