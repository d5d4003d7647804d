#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/capture/CaptureStream.h"

namespace Pravio::X11 {

class X11DisplayCapture;

// Screen capture on an X11 server: displays from the root window over a RandR monitor through
// MIT-SHM, windows from their Composite pixmap. Every stream of one monitor (with the same
// applications left out) is fed by one shared capture with a connection and a capture queue of its
// own; each window stream opens its own connection and works on the capture queue it is given.
// DAMAGE tells capture when a picture changed and the stream's rate paces delivery, so a still
// screen sends nothing.
class X11CaptureService final : public CaptureService {
public:
    // `display` names the X display; empty means $DISPLAY.
    static std::shared_ptr<X11CaptureService> make(std::string display = {});

    std::shared_ptr<CaptureStream> makeStream(CaptureFilter filter, CaptureConfiguration configuration,
                                              std::weak_ptr<CaptureStreamDelegate> delegate) override;

    // Monitors being captured now, each once however many streams show it.
    std::size_t captureCount();

private:
    explicit X11CaptureService(std::string display) : display_(std::move(display)) {}
    std::shared_ptr<X11DisplayCapture> displayCapture(const CaptureFilter& filter);

    const std::string display_;
    std::mutex mutex_;  // guards captures_
    // By monitor and the applications left out; a capture goes with its last stream.
    std::map<std::string, std::weak_ptr<X11DisplayCapture>> captures_;
};

}  // namespace Pravio::X11
