#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/stream/FrameSourceFactory.h"
#include "host/x11/CaptureFilter.h"

namespace Pravio::X11 {

class X11DisplayCapture;

// Screen capture on an X11 server: displays from the root window over a RandR monitor through
// MIT-SHM (X11DisplayStream), windows from their Composite pixmap (X11CaptureStream). Every display
// source of one monitor (with the same applications left out) is fed by one shared capture with a
// connection and a capture queue of its own; each window source opens its own connection and works
// on its own queue. DAMAGE tells capture when a picture changed and the source's rate paces
// delivery, so a still screen sends nothing.
class X11FrameSources final : public FrameSourceFactory,
                              public std::enable_shared_from_this<X11FrameSources> {
public:
    // `display` names the X display; empty means $DISPLAY.
    static std::shared_ptr<X11FrameSources> make(std::string display = {});

    // A window source needs its window record, a display source its display record.
    std::shared_ptr<FrameSource> makeFrameSource(const CaptureTarget& target, int fps, int width,
                                                 int height) override;

    // Monitors being captured now, each once however many sources show it.
    std::size_t captureCount();
    // Any thread: the running capture of a display filter's monitor, or a new one. For the display
    // sources made here, as they start.
    std::shared_ptr<X11DisplayCapture> displayCapture(const CaptureFilter& filter);

private:
    explicit X11FrameSources(std::string display) : display_(std::move(display)) {}

    const std::string display_;
    std::mutex mutex_;  // guards captures_
    // By monitor and the applications left out; a capture goes with its last source.
    std::map<std::string, std::weak_ptr<X11DisplayCapture>> captures_;
};

}  // namespace Pravio::X11
