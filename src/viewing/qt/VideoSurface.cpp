#include "viewing/qt/VideoSurface.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <pthread.h>

#include <QRegion>
#include <algorithm>

#include "shared/base/QueueCheck.h"
#include "shared/base/StageLog.h"
#include "shared/base/StreamColours.h"
#include "viewing/qt/InputMapping.h"

namespace Pravio {

std::shared_ptr<VideoSurface> VideoSurface::make(Executor& main, std::function<void()> onDecodeTrouble,
                                                 Limits limits) {
    return std::make_shared<VideoSurface>(Passkey{}, main, std::move(onDecodeTrouble), limits);
}

std::shared_ptr<VideoSurface> VideoSurface::make(Executor& main, std::function<void()> onDecodeTrouble) {
    return make(main, std::move(onDecodeTrouble), Limits{});
}

StreamSinkFactory VideoSurface::factory(Executor& main) {
    return [&main](SerialQueue&, std::function<void()> onDecodeTrouble) -> std::shared_ptr<StreamSink> {
        return make(main, std::move(onDecodeTrouble));
    };
}

VideoSurface::VideoSurface(Passkey, Executor& main, std::function<void()> onDecodeTrouble, Limits limits)
    : main_(main), onDecodeTrouble_(std::move(onDecodeTrouble)), limits_(limits) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "pravio.decode");
        run();
    });
}

VideoSurface::~VideoSurface() {
    {
        std::lock_guard lock(queueLock_);
        stopping_ = true;
    }
    queueChanged_.notify_all();
    thread_.join();
}

// Network queue.

void VideoSurface::configure(const VideoConfig& config) {
    {
        std::lock_guard lock(queueLock_);
        commands_.push_back(Configure{config});
    }
    queueChanged_.notify_all();
}

void VideoSurface::feed(Bytes frame, bool keyframe) {
    const auto arrived = StageLog::Clock::now();
    StageLog::record("fed", arrived, arrived, frame.size());
    bool trouble = false;
    {
        std::lock_guard lock(queueLock_);
        ++stats_.fed;
        if (dropping_ && !keyframe) {
            ++stats_.dropped;
            return;
        }
        dropping_ = false;
        if (queuedFrames_ >= limits_.frames || queuedBytes_ + frame.size() > limits_.bytes) {
            // The decoder can't keep up: what waits is stale; start again from a key frame.
            const auto before = commands_.size();
            std::erase_if(commands_,
                          [](const Command& command) { return std::holds_alternative<Frame>(command); });
            stats_.dropped += before - commands_.size();
            queuedFrames_ = 0;
            queuedBytes_ = 0;
            trouble = true;
            ++stats_.troubles;
            if (!keyframe) {
                dropping_ = true;
                ++stats_.dropped;
            }
        }
        if (!dropping_) {
            queuedBytes_ += frame.size();
            ++queuedFrames_;
            stats_.mostQueuedBytes = std::max(stats_.mostQueuedBytes, queuedBytes_);
            commands_.push_back(Frame{std::move(frame), keyframe});
        }
    }
    queueChanged_.notify_all();
    if (trouble && onDecodeTrouble_) {
        onDecodeTrouble_();
    }
}

// Main thread.

void VideoSurface::reset() {
    PRAVIO_DCHECK_ON(main_);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(pictureLock_);
        generation = ++generation_;
        picture_ = QImage();
        spare_ = QImage();
        pictureOnScreen_ = false;
    }
    {
        std::lock_guard lock(queueLock_);
        // What was queued before the reset belongs to the stream as it was.
        std::erase_if(commands_,
                      [](const Command& command) { return !std::holds_alternative<Reset>(command); });
        queuedFrames_ = 0;
        queuedBytes_ = 0;
        dropping_ = false;
        commands_.push_back(Reset{generation});
    }
    queueChanged_.notify_all();
}

void VideoSurface::setTargetSize(int width, int height) {
    PRAVIO_DCHECK_ON(main_);
    std::lock_guard lock(pictureLock_);
    width = std::clamp(width, 0, 16384);
    height = std::clamp(height, 0, 16384);
    if (width == targetWidth_ && height == targetHeight_) {
        return;
    }
    if (presenter_ && putAt_) {
        // The toolkit paints the resized area on its own connection: a put still waiting on ours
        // would land over it afterwards and stay there, in the bars among other places.
        presenter_->sync();
    }
    targetWidth_ = width;
    targetHeight_ = height;
    putAt_.reset();
}

std::optional<VideoSurface::ScreenTarget> VideoSurface::placement() const {
    if (!target_ || picture_.isNull() || pictureTarget_ != std::pair(targetWidth_, targetHeight_)) {
        return std::nullopt;
    }
    return ScreenTarget{target_->window, target_->x + pictureX_, target_->y + pictureY_};
}

bool VideoSurface::putWhole(const ScreenTarget& at) {
    if (target_ && targetWidth_ > 0 && targetHeight_ > 0) {
        const QRegion bars = QRegion(target_->x, target_->y, targetWidth_, targetHeight_) -
                             QRegion(at.x, at.y, picture_.width(), picture_.height());
        const std::vector<QRect> areas(bars.begin(), bars.end());
        presenter_->blacken(at.window, areas);
    }
    return presenter_->put(picture_, at.window, at.x, at.y);
}

QImage VideoSurface::picture() const {
    PRAVIO_DCHECK_ON(main_);
    std::lock_guard lock(pictureLock_);
    return picture_;
}

std::uint64_t VideoSurface::generation() const {
    PRAVIO_DCHECK_ON(main_);
    std::lock_guard lock(pictureLock_);
    return generation_;
}

std::pair<double, double> VideoSurface::pictureSize() const {
    std::lock_guard lock(pictureLock_);
    return {pictureWidth_, pictureHeight_};
}

void VideoSurface::setListener(const void* owner, std::function<void()> onPicture) {
    PRAVIO_DCHECK_ON(main_);
    listenerOwner_ = owner;
    onPicture_ = std::move(onPicture);
}

void VideoSurface::clearListener(const void* owner) {
    PRAVIO_DCHECK_ON(main_);
    if (listenerOwner_ == owner) {
        listenerOwner_ = nullptr;
        onPicture_ = nullptr;
    }
}

void VideoSurface::setPresenter(std::shared_ptr<XShmPresenter> presenter) {
    PRAVIO_DCHECK_ON(main_);
    std::lock_guard lock(pictureLock_);
    presenter_ = std::move(presenter);
}

void VideoSurface::setScreenTarget(std::optional<ScreenTarget> target) {
    PRAVIO_DCHECK_ON(main_);
    std::lock_guard lock(pictureLock_);
    const auto next = presenter_ ? target : std::nullopt;
    if (presenter_ && target_ && next != target_) {
        // Whatever comes to lie over the picture, or where it was, the toolkit draws on a
        // connection of its own, which the server may serve first: a put still waiting on ours
        // would then land on top of it and stay. Under the lock, so no put follows for the old place.
        presenter_->sync();
    }
    target_ = next;
}

bool VideoSurface::pictureOnScreen() const {
    PRAVIO_DCHECK_ON(main_);
    std::lock_guard lock(pictureLock_);
    return pictureOnScreen_;
}

void VideoSurface::showAgain() {
    PRAVIO_DCHECK_ON(main_);
    std::lock_guard lock(pictureLock_);
    if (!presenter_) {
        return;
    }
    const auto at = placement();
    pictureOnScreen_ = at && putWhole(*at);
    putAt_ = pictureOnScreen_ ? at : std::nullopt;
}

VideoSurface::Stats VideoSurface::stats() const {
    std::lock_guard lock(queueLock_);
    return stats_;
}

bool VideoSurface::waitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(queueLock_);
    return queueChanged_.wait_for(lock, timeout, [&] { return commands_.empty() && !busy_; });
}

void VideoSurface::holdDecoding(bool held) {
    {
        std::lock_guard lock(queueLock_);
        held_ = held;
    }
    queueChanged_.notify_all();
}

// Decode thread.

void VideoSurface::run() {
    std::unique_lock lock(queueLock_);
    for (;;) {
        busy_ = false;
        queueChanged_.notify_all();
        queueChanged_.wait(lock, [&] { return stopping_ || (!held_ && !commands_.empty()); });
        if (stopping_) {
            return;
        }
        Command command = std::move(commands_.front());
        commands_.pop_front();
        if (const auto* frame = std::get_if<Frame>(&command)) {
            --queuedFrames_;
            queuedBytes_ -= frame->data.size();
        }
        busy_ = true;
        lock.unlock();
        std::visit([this](auto& item) { apply(item); }, command);
        lock.lock();
    }
}

void VideoSurface::apply(Configure& command) {
    // The configuration that comes with every key frame leaves a running stream alone.
    if (lastConfig_ && *lastConfig_ == command.config && decoder_.isConfigured()) {
        return;
    }
    lastConfig_ = command.config;
    if (!decoder_.configure(command.config)) {
        return;
    }
    appliedConfig_ = command.config;
    waiting_ = true;
    forgetChanges();
    {
        std::lock_guard lock(pictureLock_);
        // A peer's size reaches geometry clamped.
        pictureWidth_ = std::clamp(static_cast<double>(command.config.width), 1.0, 16384.0);
        pictureHeight_ = std::clamp(static_cast<double>(command.config.height), 1.0, 16384.0);
    }
    std::lock_guard lock(queueLock_);
    ++stats_.configurations;
}

void VideoSurface::apply(Frame& command) {
    if (!decoder_.isConfigured()) {
        return;
    }
    if (waiting_) {
        if (!command.key) {
            return;
        }
        waiting_ = false;
    }
    const auto started = StageLog::Clock::now();
    const auto outcome = decoder_.decode(command.data, command.key,
                                         [this](const VideoDecoder::PlaneView& view) { present(view); });
    StageLog::record("decode", started, StageLog::Clock::now(), command.data.size());
    if (outcome == VideoDecoder::Outcome::failed) {
        // Start over from the next key frame on a clean decoder.
        waiting_ = true;
        forgetChanges();
        if (appliedConfig_) {
            decoder_.configure(*appliedConfig_);
        }
        {
            std::lock_guard lock(queueLock_);
            ++stats_.troubles;
        }
        reportTrouble();
    }
}

void VideoSurface::forgetChanges() {
    changedRows_.forget();
    lastChange_ = {};
    // No picture kept from before can be brought up to date by rows any more.
    number_ += 2;
}

void VideoSurface::apply(Reset& command) {
    forgetChanges();
    decoder_.reset();
    lastConfig_.reset();
    appliedConfig_.reset();
    waiting_ = true;
    stamp_ = command.generation;
}

void VideoSurface::present(const VideoDecoder::PlaneView& view) {
    if (view.width <= 0 || view.height <= 0) {
        return;
    }
    int targetWidth = 0;
    int targetHeight = 0;
    QImage image;
    std::uint64_t imageNumber = 0;
    std::shared_ptr<XShmPresenter> presenter;
    {
        std::lock_guard lock(pictureLock_);
        if (stamp_ != generation_) {
            return;
        }
        targetWidth = targetWidth_;
        targetHeight = targetHeight_;
        // The picture painted before last comes back for reuse once nobody holds it any more,
        // which saves allocating (and faulting in) a whole picture per frame.
        image = std::move(spare_);
        imageNumber = spareNumber_;
        presenter = presenter_;
    }
    const auto started = StageLog::Clock::now();
    int width = view.width;
    int height = view.height;
    if (targetWidth > 0 && targetHeight > 0) {
        const auto fit = InputMapping::videoRect(targetWidth, targetHeight, view.width, view.height);
        width = std::clamp(static_cast<int>(fit.width + 0.5), 1, targetWidth);
        height = std::clamp(static_cast<int>(fit.height + 0.5), 1, targetHeight);
    }
    if (image.isNull() || image.width() != width || image.height() != height || !image.isDetached() ||
        (presenter != nullptr) != XShmPresenter::owns(image)) {
        // Made where the X server reads it, when it can be.
        imageNumber = 0;
        image = presenter ? presenter->makeImage(width, height) : QImage();
        if (image.isNull()) {
            image = QImage(width, height, QImage::Format_RGB32);
        }
    } else if (presenter) {
        // The server may still be reading it from the put before last.
        presenter->settle(image);
    }
    if (image.isNull()) {
        return;
    }
    ChangedRows::Picture source{{view.planes[0], view.planes[1], view.planes[2]},
                                {view.strides[0], view.strides[1], view.strides[2]},
                                view.width,
                                view.height,
                                view.owner};
    if (width != view.width || height != view.height) {
        const int chromaWidth = (width + 1) / 2;
        const int chromaHeight = (height + 1) / 2;
        // The comparison holds the scaled picture before: this one goes into the other.
        auto& into = scaled_[scaled_[0] && scaled_[0].use_count() > 1 ? 1 : 0];
        if (!into || into.use_count() > 1) {
            into = std::make_shared<ScaledPlanes>();
        }
        ScaledPlanes& scaled = *into;
        scaled[0].resize(static_cast<std::size_t>(width) * height);
        scaled[1].resize(static_cast<std::size_t>(chromaWidth) * chromaHeight);
        scaled[2].resize(static_cast<std::size_t>(chromaWidth) * chromaHeight);
        libyuv::I420Scale(view.planes[0], view.strides[0], view.planes[1], view.strides[1], view.planes[2],
                          view.strides[2], view.width, view.height, scaled[0].data(), width, scaled[1].data(),
                          chromaWidth, scaled[2].data(), chromaWidth, width, height, libyuv::kFilterBilinear);
        source = {{scaled[0].data(), scaled[1].data(), scaled[2].data()},
                  {width, chromaWidth, chromaWidth},
                  width,
                  height,
                  into};
    }
    const auto planes = source.planes;
    const auto strides = source.strides;
    // The reused image holds the picture before last: the rows that changed since are all it
    // lacks.
    const auto change = changedRows_.compare(std::move(source));
    const std::uint64_t number = ++number_;
    const ChangedRows::Band rows = imageNumber != 0 && imageNumber + 2 == number
                                       ? lastChange_.joined(change)
                                       : ChangedRows::Band{0, height, 0, width};
    lastChange_ = change;
    // libyuv's ARGB is B G R A in memory, which is what Format_RGB32 holds on little-endian. Bands
    // of even height, so each starts on a chroma row; the columns start on a chroma sample too.
    std::uint8_t* bits = image.bits();
    const int left = std::clamp(rows.left, 0, width);
    const int columns = std::clamp(rows.right, left, width) - left;
    const auto bytesPerLine = static_cast<int>(image.bytesPerLine());
    const int bands = converters_.bands();
    const int bandHeight = ((rows.bottom - rows.top + bands - 1) / bands + 1) & ~1;
    converters_.run([&](int band) {
        const int top = rows.top + band * bandHeight;
        const int count = std::min(bandHeight, rows.bottom - top);
        if (count <= 0 || columns <= 0) {
            return;
        }
        const std::uint8_t* y = planes[0] + static_cast<std::ptrdiff_t>(top) * strides[0] + left;
        const std::uint8_t* u = planes[1] + static_cast<std::ptrdiff_t>(top / 2) * strides[1] + left / 2;
        const std::uint8_t* v = planes[2] + static_cast<std::ptrdiff_t>(top / 2) * strides[2] + left / 2;
        std::uint8_t* out = bits + static_cast<std::ptrdiff_t>(top) * bytesPerLine + std::ptrdiff_t(left) * 4;
        // This program's hosts send full range, exactly as they converted it; an older host's
        // limited range goes through the library.
        if (view.fullRange) {
            StreamColours::toBGRA(y, strides[0], u, strides[1], v, strides[2], out, bytesPerLine, columns,
                                  count);
        } else {
            libyuv::I420ToARGB(y, strides[0], u, strides[1], v, strides[2], out, bytesPerLine, columns,
                               count);
        }
    });
    {
        std::lock_guard lock(pictureLock_);
        // A reset while this picture was being made hides it.
        if (stamp_ != generation_) {
            forgetChanges();
            return;
        }
        spare_ = std::exchange(picture_, std::move(image));
        spareNumber_ = std::exchange(pictureNumber_, number);
        StageLog::record("convert", started, StageLog::Clock::now());
        pictureX_ = targetWidth > 0 ? (targetWidth - width) / 2 : 0;
        pictureY_ = targetHeight > 0 ? (targetHeight - height) / 2 : 0;
        pictureTarget_ = {targetWidth, targetHeight};
        // Made for the size the widget had when it started: a resize since leaves it to the toolkit.
        const auto putAt = placement();
        // Where the picture before went up at the same place, the changed rectangle alone follows it.
        const bool partly = pictureOnScreen_ && putAt && putAt == putAt_;
        pictureOnScreen_ = false;
        if (presenter_ && putAt) {
            // Under the lock, so a reset on the main thread can't be overtaken by its last picture.
            const auto putStart = StageLog::Clock::now();
            pictureOnScreen_ =
                partly ? presenter_->put(picture_, putAt->window, putAt->x, putAt->y,
                                         QRect{change.left, change.top, change.right - change.left,
                                               change.bottom - change.top})
                       : putWhole(*putAt);
            StageLog::record("put", putStart, StageLog::Clock::now());
        }
        putAt_ = pictureOnScreen_ ? putAt : std::nullopt;
    }
    {
        std::lock_guard lock(queueLock_);
        ++stats_.pictures;
    }
    announcePicture();
}

void VideoSurface::reportTrouble() {
    if (onDecodeTrouble_) {
        onDecodeTrouble_();
    }
}

void VideoSurface::announcePicture() {
    if (announcing_.exchange(true)) {
        return;
    }
    main_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->announcing_ = false;
            if (self->onPicture_) {
                self->onPicture_();
            }
        }
    });
}

}  // namespace Pravio
