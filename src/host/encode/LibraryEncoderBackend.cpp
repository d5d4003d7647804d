/*
 * Queues pictures for an encoder on one worker and answers their handlers in the order the
 * pictures' turns came. prepare() opens the encoder with the properties set so far; after that
 * each job applies changed settings, converts, encodes and matches the outputs to the entries in
 * waiting_. An encoder may hold frames back, so a job ends by flushing them unless another job is
 * queued. waiting_ and the timing values are used here only within jobs, which never overlap, and
 * so need no lock.
 */
#include "host/encode/LibraryEncoderBackend.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace Pravio {

LibraryEncoderBackend::LibraryEncoderBackend(int width, int height, bool lowLatency, std::string workerLabel)
    : width_(width),
      height_(height),
      lowLatency_(lowLatency),
      converter_(width, height),
      worker_(std::move(workerLabel)) {}

LibraryEncoderBackend::~LibraryEncoderBackend() {
    // Ends the running job before the members it uses are destroyed.
    worker_.stop();
}

// Sides must be even because I420 stores its colour planes at half the width and height.
bool LibraryEncoderBackend::takesSize(int width, int height, int maxSide) {
    return width >= 2 && height >= 2 && width <= maxSide && height <= maxSide && width % 2 == 0 &&
           height % 2 == 0;
}

void LibraryEncoderBackend::stopWorker() {
    worker_.stop();
}

bool LibraryEncoderBackend::setProperty(Property property, const Value& value) {
    std::lock_guard lock(settingsMutex_);
    if (prepared_) {
        if (!takesWhileRunning(property) || !settings_.apply(property, value)) {
            return false;
        }
        ++changeCount_;
        return true;
    }
    return takesBeforeOpen(property) && settings_.apply(property, value);
}

bool LibraryEncoderBackend::prepare() {
    std::lock_guard lock(settingsMutex_);
    // The encoder is opened once: a failed opening is remembered and returned again, not retried.
    if (!prepared_) {
        prepared_ = true;
        opened_ = open(settings_);
        frameInterval_ = std::chrono::microseconds(1000000 / std::max<std::int64_t>(1, settings_.fps));
    }
    return opened_;
}

int LibraryEncoderBackend::encode(PixelBuffer picture, std::int64_t ptsMicros, bool forceKeyFrame,
                                  OutputHandler handler) {
    if (invalid_ || !opened_) {
        return invalidSessionError;
    }
    const bool posted = worker_.post(
        [this, picture = std::move(picture), ptsMicros, forceKeyFrame, handler = std::move(handler)] {
            encodeNow(picture, ptsMicros, forceKeyFrame, handler);
        });
    return posted ? 0 : invalidSessionError;
}

int LibraryEncoderBackend::encodeHereIfIdle(PixelBuffer picture, std::int64_t ptsMicros, bool forceKeyFrame,
                                            OutputHandler handler) {
    if (invalid_ || !opened_) {
        return invalidSessionError;
    }
    // Capturing by reference works because the job runs before this call returns or not at all. If
    // it didn't run, picture and handler are still whole for the queued path below.
    if (worker_.runHereIfIdle([&] { encodeNow(picture, ptsMicros, forceKeyFrame, handler); })) {
        return 0;
    }
    return encode(std::move(picture), ptsMicros, forceKeyFrame, std::move(handler));
}

int LibraryEncoderBackend::encodeIfWanted(PixelBuffer picture, std::int64_t ptsMicros, OutputHandler handler,
                                          std::function<bool()> wanted) {
    if (invalid_ || !opened_) {
        return invalidSessionError;
    }
    const bool posted = worker_.post([this, picture = std::move(picture), ptsMicros,
                                      handler = std::move(handler), wanted = std::move(wanted)]() mutable {
        // Asked when the picture's turn comes, not when it is posted, so one that went stale in
        // the queue costs no encoding. Without a wanted function the picture is always encoded.
        if (wanted && !wanted()) {
            answerInTurn(std::move(handler), Output::droppedFrame());
            flushWhileIdle();
            return;
        }
        encodeNow(picture, ptsMicros, false, std::move(handler));
    });
    return posted ? 0 : invalidSessionError;
}

void LibraryEncoderBackend::encodeNow(const PixelBuffer& picture, std::int64_t ptsMicros, bool forceKeyFrame,
                                      OutputHandler handler) {
    // The library work happens outside the lock, on a copy, so a reopening never holds up
    // setProperty; a change that lands meanwhile counts again and is taken before the next frame.
    std::optional<EncoderSettings> changed;
    std::uint64_t count = 0;
    {
        std::lock_guard lock(settingsMutex_);
        if (changeCount_ != appliedCount_) {
            changed = settings_;
            count = changeCount_;
        }
    }
    if (changed && applyRunningChange(*changed, ptsMicros, forceKeyFrame)) {
        // Keeps the count that was read with the copy. If change 3 was copied and change 4 came in
        // since, the next frame finds 4 against 3 and applies again. When the change isn't taken,
        // the count stays behind and the next frame tries once more.
        appliedCount_ = count;
    }
    const PixelBuffer i420 = converter_.convert(picture);
    if (!i420) {
        answerInTurn(std::move(handler), Output::error(pictureError));
        flushWhileIdle();
        return;
    }
    // A pool may hand out the same pixels again for a new picture: taken for a repeat, it is
    // only encoded whole, as a refinement is.
    const bool repeat = picture.plane(0) == lastSource_;
    inMotion_ = !repeat && lastPts_ && ptsMicros - *lastPts_ < quickSuccession;
    lastPts_ = ptsMicros;
    // Queued before encoding, because take() matches outputs to entries by order and this frame's
    // output may come back at once.
    waiting_.push_back(Waiting{.handler = std::move(handler),
                               .answer = std::nullopt,
                               .tag = reinterpret_cast<std::uintptr_t>(picture.plane(0)),
                               .started = StageLog::Clock::now()});
    std::vector<Output> outputs = encodeI420(i420, ptsMicros, forceKeyFrame, repeat);
    const bool failed =
        std::any_of(outputs.begin(), outputs.end(), [](const Output& o) { return o.status != 0; });
    // After a failure the address is forgotten, so the same picture handed in again isn't taken
    // for a repeat.
    lastSource_ = failed ? nullptr : picture.plane(0);
    take(std::move(outputs));
    flushWhileIdle();
}

// The answer is known already but still takes its place in the queue: while an older frame is held
// by the encoder, this one waits behind it.
void LibraryEncoderBackend::answerInTurn(OutputHandler handler, Output output) {
    waiting_.push_back(Waiting{.handler = std::move(handler), .answer = std::move(output)});
    deliverReady();
}

void LibraryEncoderBackend::take(std::vector<Output> outputs) {
    auto next = waiting_.begin();
    const auto now = StageLog::Clock::now();
    const auto answer = [&](Output output) {
        // Outputs go to the oldest unanswered entries first, passing over those that
        // answerInTurn() has filled.
        next = std::find_if(next, waiting_.end(), isUnanswered);
        if (next == waiting_.end()) {
            return;
        }
        StageLog::record("encode", next->started, now, next->tag);
        const auto took = now - next->started;
        // A running average that moves three tenths of the way to each new time: 10 ms usual and
        // 20 ms taken give 13 ms. The first time is used as it is.
        usualTime_ = usualTime_.count() > 0 ? usualTime_ + (took - usualTime_) * 3 / 10 : took;
        next->answer = std::move(output);
    };
    for (Output& output : outputs) {
        answer(std::move(output));
    }
    // What the library says it still holds are the newest it took; any older one it neither put
    // out nor holds is lost to it, and answered so.
    const auto unanswered = std::count_if(waiting_.begin(), waiting_.end(), isUnanswered);
    // With three entries unanswered and one frame held, the two oldest are answered with an error.
    // Otherwise they would block every later answer.
    for (auto lost = unanswered - held(); lost > 0; --lost) {
        answer(Output::error(encodeError));
    }
    deliverReady();
}

void LibraryEncoderBackend::flushWhileIdle() {
    while (held() > 0) {
        if (inMotion_) {
            const auto oldest = std::find_if(waiting_.begin(), waiting_.end(), isUnanswered);
            const auto now = StageLog::Clock::now();
            // Waits for whichever comes first. For a frame started at 0 ms with a usual time of 12
            // ms, at 4 ms and with an interval of 33 ms, that is 12 ms and not 37 ms.
            const auto due =
                oldest == waiting_.end() ? now : std::min(oldest->started + usualTime_, now + frameInterval_);
            // The job that is queued next flushes in its turn, so the held frames can be left to
            // it.
            if (worker_.waitForQueued(due)) {
                return;
            }
        } else if (worker_.hasQueued()) {
            return;
        }
        std::vector<Output> outputs;
        // One frame at a time, so a picture queued meanwhile is noticed before the next flush.
        outputs.push_back(flushOne());
        take(std::move(outputs));
    }
}

void LibraryEncoderBackend::deliverReady() {
    while (!waiting_.empty() && waiting_.front().answer) {
        Waiting done = std::move(waiting_.front());
        waiting_.pop_front();
        done.handler(std::move(*done.answer));
    }
}

void LibraryEncoderBackend::completeFrames() {
    // The last job in the queue flushes until nothing is held, so waiting for the worker covers
    // held frames too. Called from a handler, this would wait for the very job it runs in.
    worker_.drain();
}

void LibraryEncoderBackend::invalidate() {
    // Turns away new pictures only; jobs already queued still run and answer.
    invalid_ = true;
}

}  // namespace Pravio
