#pragma once

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/FrameSource.h"
#include "host/base/PixelBufferPool.h"
#include "host/x11/CaptureConfiguration.h"
#include "host/x11/CaptureFilter.h"
#include "host/x11/CapturePacer.h"
#include "host/x11/CaptureReports.h"
#include "host/x11/ClientGeometry.h"
#include "host/x11/ImageGrabber.h"
#include "host/x11/PendingPaint.h"
#include "host/x11/X11Connection.h"
#include "host/x11/X11Damage.h"
#include "host/x11/X11EventWatch.h"
#include "shared/base/CancelHandle.h"
#include "shared/base/SerialQueue.h"

namespace Pravio::X11 {

// The frame source of one window, alone or drawn over its display. Made, started, stopped and moved
// on the main queue; everything else runs on the source's own "pravio.capture" queue, which owns the
// connection, the damage object and the window pixmap, and where pictures and the stop report come
// from. Pictures leave only when DAMAGE reported a change since the last one. The connection's
// socket is watched on the capture queue, so a picture is taken as soon as a notice arrives, paced by an
// allowance of two pictures refilled at the source's rate: a notice that comes too soon brings the
// next picture forward to the earliest moment the allowance permits. Nothing is grabbed while
// nothing changes; a slow timer still retries a picture the pool had no room for.
// An unmapped window reports "suspended" until it is mapped again; a destroyed window or a lost
// server end the capture with "windowClosed". Where the server exposed the window (redirected while
// covered, mapped, grown) its pixmap shows what lay there until the client paints again: no picture
// is taken until it has, or until a second has passed.
// A picture at the drawable's own size is the server's pixels as they are, padding byte included:
// alpha means nothing in it (the encoder ignores it); scaled and letterboxed pictures are opaque.
// Not reusable: one start, then stop or a stop report. Whole displays are X11DisplayStream's.
class X11CaptureStream final : public FrameSource {
public:
    static std::shared_ptr<X11CaptureStream> make(std::string display, CaptureFilter filter,
                                                  CaptureConfiguration configuration);
    ~X11CaptureStream() override;

    void start(Completion completion) override;
    void stop() override;
    // Moves the crop of a running window-over-display capture; nothing for a window on its own.
    void updateCrop(ScreenRect rect) override;

private:
    X11CaptureStream(std::string display, CaptureFilter filter, CaptureConfiguration configuration);

    void begin(Completion completion);
    void tick();
    // Decides when to look again and waits for the socket; the end of every look.
    void scheduleTick();
    double frameRate() const;
    void drainEvents();
    bool refreshGeometry();
    // The part of the watched drawable that ends up in the picture, in its own coordinates.
    ScreenRect watchedArea() const;
    void bindToplevel(xcb_window_t toplevel);
    void renamePixmap();
    void releaseResources();
    void finish(std::error_code error);
    void deliver(CaptureResult result, PixelBuffer picture);
    std::shared_ptr<X11CaptureStream> self();
    bool hasRoom();
    PixelBuffer produce();
    PixelBuffer compose(xcb_drawable_t drawable, ScreenRect region, ScreenRect available, bool fit);
    // Converted at the source's size, then the planes scaled: a third of the work of scaling BGRA.
    PixelBuffer convertToI420(const std::uint8_t* source, int stride, int width, int height);

    const std::shared_ptr<SerialQueue> queue_;  // declared first: it goes last
    const std::string display_;
    const CaptureFilter filter_;
    CaptureConfiguration config_;  // capture queue, once started
    bool started_ = false;         // main queue
    std::atomic<bool> stopped_{false};
    std::mutex tickMutex_;  // guards tickHandle_, cancelled from the main thread
    CancelHandle tickHandle_;

    // Capture queue only from here on.
    CaptureReports reports_{true};
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<ImageGrabber> grabber_;
    std::unique_ptr<X11Damage> damage_;
    xcb_window_t damaged_ = XCB_WINDOW_NONE;  // the drawable the damage object watches
    xcb_pixmap_t pixmap_ = 0;
    std::optional<ClientGeometry> geometry_;
    bool dirty_ = true;
    bool geometryDirty_ = false;
    int geometryRetries_ = 0;  // geometry reads that failed in a row
    bool destroyed_ = false;
    bool suspended_ = false;
    PendingPaint pending_;
    SerialQueue::Clock::time_point paintDeadline_{};  // while something is owed
    std::unique_ptr<X11EventWatch> events_;
    CapturePacer pacer_;
    std::shared_ptr<PixelBufferPool> pool_;
    std::shared_ptr<PixelBufferPool> i420Pool_;     // when the consumer takes I420
    std::shared_ptr<PixelBufferPool> scratchPool_;  // I420 at the source's size
    std::vector<PixelBuffer> delivered_;            // our copies of pictures the consumer may still hold
    std::vector<std::uint8_t> canvas_;
};

}  // namespace Pravio::X11
