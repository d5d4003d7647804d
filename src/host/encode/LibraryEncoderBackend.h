#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/encode/EncoderBackend.h"
#include "host/encode/EncoderSettings.h"
#include "host/encode/EncoderWorker.h"
#include "host/encode/I420Converter.h"

namespace Pravio {

// What every backend over a library's C API shares: the settings and which of them it takes, the
// lifecycle (properties, prepare, encode, invalidate), the worker thread every frame is encoded
// on and the BGRA-to-I420 conversion before it. A library adds how it opens, what it does with new
// rates while running, and how it encodes and packages one picture.
//
// A subclass's destructor must call stopWorker() first: a queued frame still calls into it.
class LibraryEncoderBackend : public EncoderBackend {
public:
    ~LibraryEncoderBackend() override;

    bool setProperty(Property property, const Value& value) final;
    bool prepare() final;
    int encode(PixelBuffer picture, std::int64_t ptsMicros, bool forceKeyFrame, OutputHandler handler) final;
    int encodeIfWanted(PixelBuffer picture, std::int64_t ptsMicros, OutputHandler handler,
                       std::function<bool()> wanted) final;
    int encodeHereIfIdle(PixelBuffer picture, std::int64_t ptsMicros, bool forceKeyFrame,
                         OutputHandler handler) final;
    void completeFrames() final;
    void invalidate() final;

    // Whether a library whose level tables end at `maxSide` takes frames of this size: even sides
    // of at least 2, for 4:2:0 chroma.
    static bool takesSize(int width, int height, int maxSide);

protected:
    LibraryEncoderBackend(int width, int height, bool lowLatency, std::string workerLabel);

    // Before prepare: whether the library takes this property at all.
    virtual bool takesBeforeOpen(Property property) const = 0;
    // After prepare: whether it can follow a change of this property while running.
    virtual bool takesWhileRunning(Property property) const = 0;
    // Under the settings lock, once, from prepare. False: no session.
    virtual bool open(const EncoderSettings& settings) = 0;
    // On the worker, before a frame, when properties changed while running; `settings` is a copy
    // of the latest. False: not applied yet, asked again before the next frame.
    virtual bool applyRunningChange(const EncoderSettings& settings, std::int64_t ptsMicros,
                                    bool forceKeyFrame) = 0;
    // On the worker: one converted picture through the library, answered as an Output. `repeat`:
    // its source is the very picture encoded just before (a refinement), nothing in it changed.
    virtual Output encodeI420(const PixelBuffer& i420, std::int64_t ptsMicros, bool forceKeyFrame,
                              bool repeat) = 0;

    void stopWorker();

    const int width_;
    const int height_;
    const bool lowLatency_;

private:
    void encodeNow(const PixelBuffer& picture, std::int64_t ptsMicros, bool forceKeyFrame,
                   const OutputHandler& handler);

    std::mutex settingsMutex_;  // guards settings_, prepared_ and changeCount_
    EncoderSettings settings_;
    bool prepared_ = false;
    std::uint64_t changeCount_ = 0;   // changes taken while running
    std::uint64_t appliedCount_ = 0;  // worker only: the changes the library follows
    std::atomic<bool> opened_{false};
    std::atomic<bool> invalid_{false};
    I420Converter converter_;  // worker only
    // Worker only: where the last picture encoded kept its pixels, to know a repeat by; never read.
    const std::uint8_t* lastSource_ = nullptr;
    EncoderWorker worker_;  // last: stops before anything it uses goes away
};

}  // namespace Pravio
