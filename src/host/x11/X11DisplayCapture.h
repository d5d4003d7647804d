#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "host/base/PixelBufferPool.h"
#include "host/capture/ShareableContent.h"
#include "host/x11/CapturePacer.h"
#include "host/x11/ExcludedWindows.h"
#include "host/x11/FrameChanges.h"
#include "host/x11/ImageGrabber.h"
#include "host/x11/ScaledSnapshots.h"
#include "host/x11/Snapshots.h"
#include "host/x11/X11Connection.h"
#include "host/x11/X11Damage.h"
#include "host/x11/X11EventWatch.h"
#include "shared/base/BandWorkers.h"
#include "shared/base/CancelHandle.h"
#include "shared/base/SerialQueue.h"

namespace Pravio::X11 {

class X11DisplayStream;
class ScaledPictures;

// The capture of one monitor, shared by every display stream that shows it with the same
// applications left out: one connection, one damage object and one grab per picture on the X
// server's single thread, however many streams there are. Each stream scales the shared picture to
// its own size on its own queue.
//
// The screen is kept in a frame of the monitor's size. Where the damage since the last picture is
// small only its rectangles are read into the frame; a large change, a new monitor geometry or a
// change of the windows left out reads the whole monitor. Pictures are taken as damage arrives,
// paced by an allowance of two refilled at the fastest stream's rate, and handed out at the
// monitor's size (opaque BGRA, or I420 to the streams that take it) to each stream that has a
// picture owed; a picture made for an earlier reading is brought up to date where the frame
// changed since. Nothing is grabbed while nothing changes.
//
// A stream whose consumer takes pictures when it asks is handed one only then. The first change
// that lands while its consumer is busy is grabbed at once and kept ready, so that the picture is
// there the moment the consumer asks, as it would be if it took every picture; when more changed
// meanwhile, only that is brought up to date at the ask. Once a kept picture had to be brought up
// to date, the screen moves faster than the consumer takes pictures, and every picture grabbed
// ahead would be grabbed again before it is taken: changes then wait for the ask, which finds the
// newest, until an ask finds nothing new.
//
// Streams join and leave through the capture's own queue, which owns every X resource; they go
// when the last stream leaves, and come back if another joins. A removed monitor or a lost server
// ends every stream that shows it.
class X11DisplayCapture final : public std::enable_shared_from_this<X11DisplayCapture> {
public:
    static std::shared_ptr<X11DisplayCapture> make(std::string display, ShareableDisplay monitor,
                                                   std::vector<ShareableApplication> excludedApplications);
    ~X11DisplayCapture();
    X11DisplayCapture(const X11DisplayCapture&) = delete;
    X11DisplayCapture& operator=(const X11DisplayCapture&) = delete;

    // Any thread. The stream hears back on `queue`: started, then pictures, or ended. `whenAsked`:
    // the stream has a picture only after it asked for one (the first needs no asking).
    void join(std::weak_ptr<X11DisplayStream> stream, std::weak_ptr<SerialQueue> queue, PixelFormat format,
              int width, int height, int fps, bool whenAsked = false);
    // Any thread. The stream's consumer can take a picture: the one kept ready, the next change,
    // or the one owed already, brought up to date at once as far as the stream's rate allows.
    void ask(const X11DisplayStream* stream);
    // Any thread: how many times the monitor was read, for tests.
    std::uint64_t grabs() const { return grabs_.load(std::memory_order_relaxed); }
    // Any thread; `self` is this capture, so that its last owner may let go on its own queue.
    static void leave(std::shared_ptr<X11DisplayCapture> self, const X11DisplayStream* stream);

private:
    struct Subscriber {
        const X11DisplayStream* id = nullptr;
        std::weak_ptr<X11DisplayStream> stream;
        std::weak_ptr<SerialQueue> queue;
        PixelFormat format = PixelFormat::bgra;
        int width = 0;  // of the stream's pictures
        int height = 0;
        int fps = 60;
        bool owed = true;       // a picture newer than the last it was handed
        bool receives = false;  // the picture being taken now
        bool whenAsked = false;
        bool asked = true;  // its consumer can take a picture; only read when `whenAsked`
        // Made for a change that landed while the consumer was busy, handed when it asks.
        PixelBuffer ready;
        std::shared_ptr<ScaledPictures> readyScaled;
        // A kept picture had to be brought up to date at the ask: none is made ahead until an ask
        // finds nothing new.
        bool outrun = false;
        CapturePacer pacer;

        void refill(SerialQueue::Clock::time_point now);
        // Another stream has pictures of this one's size and format: the streams of one size are
        // served together at their rate, asked for or not, since all a grab makes for one (the
        // picture and its scaling) is the next picture of the others, where asks coming one by one
        // would cost a grab each.
        bool twinned = false;

        // Handed only when its consumer asks.
        bool handedWhenAsked() const { return whenAsked && !twinned; }
        // Owed a picture its consumer can take, or one to keep ready for it.
        bool waiting() const { return owed && (asked || !handedWhenAsked() || (!ready && !outrun)); }
        // Waiting, and its allowance lets a picture go now.
        bool due() const;
    };

    X11DisplayCapture(std::string display, ShareableDisplay monitor,
                      std::vector<ShareableApplication> excludedApplications);

    void add(Subscriber subscriber);
    void remove(const X11DisplayStream* stream);
    std::error_code begin();
    void tick();
    void scheduleTick();
    void drainEvents();
    bool refreshMonitor();
    void owePicture();
    void findTwins();
    // Brings the frame up to date and notes where it changed; false when the monitor can't be read.
    bool grab();
    // False when the monitor can't be read; `partly` when part of it lies off the screen.
    bool grabWhole(bool& partly);
    void handOut();
    // Hands the picture to the stream on the stream's own queue.
    static void offer(const Subscriber& to, PixelBuffer picture, std::shared_ptr<ScaledPictures> scaled);
    void finish(std::error_code error);
    void releaseResources();

    const std::shared_ptr<SerialQueue> queue_;  // declared first: it goes last
    const std::string display_;
    const ShareableDisplay record_;
    const std::vector<ShareableApplication> excludedApplications_;
    std::atomic<std::uint64_t> grabs_{0};

    // The capture queue only from here on.
    std::vector<Subscriber> subscribers_;
    bool running_ = false;
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<ImageGrabber> grabber_;
    std::unique_ptr<ExcludedWindows> excluded_;
    std::unique_ptr<X11EventWatch> events_;
    CancelHandle tickHandle_;
    std::unique_ptr<X11Damage> damage_;
    std::uint8_t randrEvent_ = 0;
    std::uint32_t region_ = 0;  // XFixes region the damage is moved into at each picture
    ScreenRect monitor_;
    bool whole_ = true;  // the next grab reads the whole monitor
    bool excludedDirty_ = false;
    bool monitorsDirty_ = false;
    SerialQueue::Clock::time_point nextMonitorCheck_{};
    std::shared_ptr<PixelBufferPool> framePool_;
    PixelBuffer frame_;  // the monitor as last read, this process's windows painted out
    FrameChanges changes_;
    std::unique_ptr<BandWorkers> workers_;
    Snapshots bgraSnapshots_;
    Snapshots i420Snapshots_;
    std::vector<std::shared_ptr<PixelBufferPool>> scaledPools_;      // one per size and format streams want
    std::vector<std::unique_ptr<ScaledSnapshots>> scaledSnapshots_;  // one per I420 size scaled in bands
};

}  // namespace Pravio::X11
