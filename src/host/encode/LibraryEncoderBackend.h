#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/encode/EncoderBackend.h"
#include "host/encode/EncoderSettings.h"
#include "host/encode/EncoderWorker.h"
#include "host/encode/I420Converter.h"
#include "shared/base/StageLog.h"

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

    // Pictures closer together than this, in microseconds, are in quick succession: motion.
    static constexpr std::int64_t quickSuccession = 100000;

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
    // On the worker: one converted picture into the library, answered with what the library put
    // out on this call, in order. `repeat`: its source is the very picture encoded just before (a
    // refinement), nothing in it changed. A library that works on several pictures at once may hold
    // this one for a later call and put out those it held first; held() tells how many it holds.
    virtual std::vector<Output> encodeI420(const PixelBuffer& i420, std::int64_t ptsMicros,
                                           bool forceKeyFrame, bool repeat) = 0;
    // On the worker, while the library holds pictures: the oldest of them, out.
    virtual Output flushOne() { return Output::error(encodeError); }
    virtual int held() const { return 0; }

    void stopWorker();

    const int width_;
    const int height_;
    const bool lowLatency_;

private:
    // A submission not answered yet: every answer goes out in submission order, also one that
    // needs no library call while pictures before it are still inside the library.
    struct Waiting {
        OutputHandler handler;
        std::optional<Output> answer;
        std::uintptr_t tag = 0;                 // for the stage records
        StageLog::Clock::time_point started{};  // when the library took it
    };
    static bool isUnanswered(const Waiting& waiting) { return !waiting.answer; }

    void encodeNow(const PixelBuffer& picture, std::int64_t ptsMicros, bool forceKeyFrame,
                   OutputHandler handler);
    // Worker only: answers a submission that never reaches the library, in its turn.
    void answerInTurn(OutputHandler handler, Output output);
    // Worker only: the library's outputs go to the oldest submissions it took.
    void take(std::vector<Output> outputs);
    // Worker only: brings out what the library holds while no newer picture waits for the worker,
    // so that the last pictures of a burst don't wait for the next one. In motion it first waits,
    // for as long as the oldest picture inside usually takes, for a newer picture: that one starts
    // while the older is still being encoded, and brings it out; a flush would leave the library
    // idle until the newer picture comes.
    void flushWhileIdle();
    void deliverReady();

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
    std::deque<Waiting> waiting_;  // worker only
    // Worker only: whether the last picture came in quick succession to the one before, and how
    // long a picture took from going into the library to coming out, lately.
    std::optional<std::int64_t> lastPts_;
    bool inMotion_ = false;
    StageLog::Clock::duration usualTime_{};
    StageLog::Clock::duration frameInterval_ = std::chrono::microseconds(16667);
    EncoderWorker worker_;  // last: stops before anything it uses goes away
};

}  // namespace Pravio
