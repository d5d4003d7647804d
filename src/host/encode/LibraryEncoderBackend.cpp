#include "host/encode/LibraryEncoderBackend.h"

#include <optional>
#include <utility>

#include "shared/base/StageLog.h"

namespace Pravio {

LibraryEncoderBackend::LibraryEncoderBackend(int width, int height, bool lowLatency, std::string workerLabel)
    : width_(width),
      height_(height),
      lowLatency_(lowLatency),
      converter_(width, height),
      worker_(std::move(workerLabel)) {}

LibraryEncoderBackend::~LibraryEncoderBackend() {
    worker_.stop();
}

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
    if (!prepared_) {
        prepared_ = true;
        opened_ = open(settings_);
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
                                      handler = std::move(handler), wanted = std::move(wanted)] {
        if (wanted && !wanted()) {
            handler(Output::droppedFrame());
            return;
        }
        encodeNow(picture, ptsMicros, false, handler);
    });
    return posted ? 0 : invalidSessionError;
}

void LibraryEncoderBackend::encodeNow(const PixelBuffer& picture, std::int64_t ptsMicros, bool forceKeyFrame,
                                      const OutputHandler& handler) {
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
        appliedCount_ = count;
    }
    const PixelBuffer i420 = converter_.convert(picture);
    if (!i420) {
        handler(Output::error(pictureError));
        return;
    }
    // A pool may hand out the same pixels again for a new picture: taken for a repeat, it is
    // only encoded whole, as a refinement is.
    const bool repeat = picture.plane(0) == lastSource_;
    const auto started = StageLog::Clock::now();
    Output output = encodeI420(i420, ptsMicros, forceKeyFrame, repeat);
    lastSource_ = output.status == 0 ? picture.plane(0) : nullptr;
    StageLog::record("encode", started, StageLog::Clock::now(),
                     reinterpret_cast<std::uintptr_t>(picture.plane(0)));
    handler(std::move(output));
}

void LibraryEncoderBackend::completeFrames() {
    worker_.drain();
}

void LibraryEncoderBackend::invalidate() {
    invalid_ = true;
}

}  // namespace Pravio
