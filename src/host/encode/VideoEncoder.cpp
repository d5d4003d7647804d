#include "host/encode/VideoEncoder.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

#include "host/encode/X264Backend.h"
#include "host/encode/X265Backend.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/Log.h"
#include "shared/base/NoDestructor.h"
#include "shared/base/SerialQueue.h"

namespace Pravio {
namespace {

using Property = EncoderBackend::Property;

bool waitForRetireQueue(SerialQueue& queue, std::chrono::milliseconds limit) {
    PRAVIO_BLOCKING_CALL("waiting for the encoder retire queue");
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    queue.post([done] { done->set_value(); });
    return finished.wait_for(limit) == std::future_status::ready;
}

// Pictures that came at most this many seconds apart set a pace that refinements keep clear of,
// by this many gaps: enough for the pace to vary by a third.
constexpr double refinePaceLimit = 0.5;
constexpr double refinePaceMargin = 1.5;

// A fresh picture that came at least this many seconds after the one before may be encoded on
// the thread that brought it: longer than an encode, so that no newer one waits behind it there.
constexpr double hereAfterGap = 0.05;

SerialQueue& retireQueue() {
    static NoDestructor<SerialQueue> queue("pravio.encoder.retire");
    static const bool atExit = [] {
        // Sessions still closing when the process ends would be cut off mid-way, while the
        // libraries' own statics go away; exit waits for them, but never for long.
        std::atexit([] { waitForRetireQueue(*queue, std::chrono::seconds(2)); });
        return true;
    }();
    (void)atExit;
    return *queue;
}

// Encoders whose sessions wait on the retire queue to be closed.
std::atomic<int>& retiring() {
    static std::atomic<int> count{0};
    return count;
}

std::unique_ptr<EncoderBackend> makeLibraryBackend(Codec codec, int width, int height, bool lowLatency,
                                                   bool companion = false) {
    return codec == Codec::h264 ? X264Backend::make(width, height, lowLatency, companion)
                                : X265Backend::make(width, height, lowLatency, companion);
}

std::string sizeText(int width, int height) {
    return std::to_string(width) + "×" + std::to_string(height);
}

}  // namespace

std::int64_t VideoEncoder::startingBitrate(int width, int height, int fps, std::string_view quality,
                                           std::optional<std::int64_t> ceiling) {
    const double p = static_cast<double>(static_cast<std::int64_t>(width) * height * fps);
    double factor = 0.12, floor = 6000000, cap = 40000000;
    if (quality == "speed") {
        factor = 0.06, floor = 3000000, cap = 20000000;
    } else if (quality == "quality") {
        factor = 0.22, floor = 10000000, cap = 80000000;
    }
    double rate = p * factor;
    if (rate <= floor) {
        rate = floor;
    }
    rate = std::min(rate, cap);
    if (ceiling && *ceiling > 0) {
        // The ceiling is stated for 60 frames per second.
        rate = std::min(rate, static_cast<double>(fps) * static_cast<double>(*ceiling) / 60.0);
    }
    return std::max<std::int64_t>(static_cast<std::int64_t>(rate), 500000);
}

VideoEncoder::VideoEncoder(int width, int height, Codec codec, std::shared_ptr<Executor> timers)
    : width_(width), height_(height), codec_(codec), timers_(std::move(timers)) {}

int VideoEncoder::weightOf(int width, int height, Codec codec) {
    const double pixels = static_cast<double>(std::max(width, 1)) * static_cast<double>(std::max(height, 1));
    const double bytes =
        codec == Codec::hevc ? 16.0 * (1 << 20) + 56.0 * pixels : 1.0 * (1 << 20) + 24.0 * pixels;
    const int units = static_cast<int>(std::ceil(bytes / static_cast<double>(EncoderBudget::unitBytes)));
    return std::max(units, codec == Codec::hevc ? 4 : 1);
}

bool VideoEncoder::setUp(EncoderBackend& session, const SessionSettings& settings, std::int64_t bitrate,
                         bool* qpSet) {
    const std::int64_t fps = settings.fps;
    session.setProperty(Property::realTime, true);
    session.setProperty(Property::profileLevel, true);
    session.setProperty(Property::allowFrameReordering, false);
    session.setProperty(Property::maxKeyFrameInterval, fps * 20);
    session.setProperty(Property::maxKeyFrameIntervalDuration, 20.0);
    session.setProperty(Property::expectedFrameRate, fps);
    session.setProperty(Property::averageBitRate, bitrate);
    session.setProperty(Property::maxFrameDelayCount, std::int64_t{0});
    const bool capped = session.setProperty(Property::maxAllowedFrameQP, std::int64_t{settings.qpCap});
    if (qpSet) {
        *qpSet = capped;
    }
    session.setProperty(Property::dataRateLimits,
                        EncoderBackend::DataRateLimit{bitrate / settings.burstDivisor, 1});
    if (settings.quality == "speed") {
        session.setProperty(Property::prioritizeSpeedOverQuality, true);
    } else if (settings.quality == "quality") {
        session.setProperty(Property::prioritizeSpeedOverQuality, false);
        session.setProperty(Property::quality, 0.9);
    } else {
        session.setProperty(Property::prioritizeSpeedOverQuality, false);
    }
    return true;
}

std::shared_ptr<VideoEncoder> VideoEncoder::make(int width, int height, int fps, Codec codec,
                                                 std::string_view quality,
                                                 std::optional<std::int64_t> bitrateCeiling,
                                                 Environment environment) {
    // Opening x264 or x265 takes tens of milliseconds, and a wait for a place longer still.
    PRAVIO_BLOCKING_CALL("opening a video encoder");
    fps = std::max(fps, 1);
    const EncoderBackendFactory makeBackend =
        environment.makeBackend ? environment.makeBackend
                                : EncoderBackendFactory([](Codec c, int w, int h, bool low) {
                                      return makeLibraryBackend(c, w, h, low);
                                  });
    // A size beyond the configuration's 16-bit fields could only be announced wrongly.
    const bool sizeFits = width >= 1 && height >= 1 && width <= 65535 && height <= 65535;
    // A place among the session's live and closing encoders; given back however this ends.
    std::shared_ptr<EncoderBudget> place;
    if (environment.budget) {
        if (!environment.placeTaken && !environment.budget->acquire(budgetPatience, environment.weight)) {
            logWithin(environment.log,
                      "Encoder create failed: earlier encoders of this client are still closing");
            return nullptr;
        }
        place = std::shared_ptr<EncoderBudget>(environment.budget.get(),
                                               [budget = environment.budget, weight = environment.weight](
                                                   EncoderBudget*) { budget->release(weight); });
    }
    std::unique_ptr<EncoderBackend> session;
    bool lowLatency = false;
    if (sizeFits) {
        session = makeBackend(codec, width, height, true);
        lowLatency = session != nullptr;
        if (!session) {
            session = makeBackend(codec, width, height, false);
        }
    }
    if (!session) {
        logWithin(environment.log, "Encoder create failed");
        return nullptr;
    }
    std::shared_ptr<Executor> timers = environment.timers;
    if (!timers) {
        timers = std::make_shared<SerialQueue>("pravio.encoder.timers");
    }
    std::shared_ptr<VideoEncoder> encoder(new VideoEncoder(width, height, codec, std::move(timers)));
    VideoEncoder& e = *encoder;
    e.picturesInside_ = std::max(1, environment.picturesInside);
    e.frameInterval_ = 1.0 / fps;
    e.bitrate_ = startingBitrate(width, height, fps, quality, bitrateCeiling);

    e.qpCap_ = quality == "speed" ? 40 : (quality == "quality" ? 30 : 35);
    e.burstDivisor_ = quality == "speed" ? 4 : (quality == "quality" ? 2 : 3);
    e.settings_ = SessionSettings{
        .fps = fps, .quality = std::string(quality), .qpCap = e.qpCap_, .burstDivisor = e.burstDivisor_};
    bool qpSet = false;
    setUp(*session, e.settings_, e.bitrate_, &qpSet);
    // The library encoder opens here; a size it refuses only shows now.
    if (!session->prepare()) {
        logWithin(environment.log, "Encoder create failed");
        return nullptr;
    }
    // A session that works on several pictures at once takes as many before it holds one back.
    e.atOnce_ = std::max(1, session->picturesAtOnce());
    e.picturesInside_ += e.atOnce_ - 1;
    e.session_ = std::move(session);
    e.budget_ = std::move(place);
    e.log_ = environment.log;
    e.lowLatency_ = lowLatency;
    e.sharedBudget_ = environment.budget;
    e.makeSmallBackend_ = environment.makeSmallBackend;
    if (!e.makeSmallBackend_) {
        e.makeSmallBackend_ = environment.makeBackend
                                  ? environment.makeBackend
                                  : EncoderBackendFactory([](Codec c, int w, int h, bool low) {
                                        return makeLibraryBackend(c, w, h, low, true);
                                    });
    }
    logWithin(e.log_, "Encoder " + std::string(codecName(codec)) + " " + sizeText(width, height) + " @" +
                          std::to_string(fps) + " " + std::to_string(e.bitrate_ / 1000) + " kbps " +
                          std::string(quality) + (lowLatency ? ", low-latency" : "") +
                          (qpSet ? ", qp ≤ " + std::to_string(e.qpCap_) : ""));
    return encoder;
}

VideoEncoder::~VideoEncoder() {
    if (!session_) {
        return;
    }
    retiring().fetch_add(1);
    auto release = [session = std::shared_ptr<EncoderBackend>(std::move(session_)),
                    small = std::shared_ptr<EncoderBackend>(std::move(small_)), timers = std::move(timers_),
                    place = std::move(budget_), smallPlace = std::move(smallPlace_)]() mutable {
        for (auto* each : {&small, &session}) {
            if (*each) {
                (*each)->completeFrames();
                (*each)->invalidate();
                each->reset();
            }
        }
        timers.reset();
        place.reset();
        smallPlace.reset();
        // The end of a burst of retirements: what the closed encoders freed goes back to the
        // system rather than staying with the allocator.
        if (retiring().fetch_sub(1) == 1) {
            ::malloc_trim(0);
        }
    };
    // Flushing and closing the library takes tens of milliseconds (over a second for a large HEVC
    // encoder), and the last reference often goes on the main thread or on a thread that must not
    // wait for the encoder's own threads; so every session is released on the retire queue.
    retireQueue().post(std::move(release));
}

void VideoEncoder::drainRetired() {
    waitForRetireQueue(retireQueue(), std::chrono::hours(1));
}

std::shared_ptr<VideoEncoder> VideoEncoder::make(int width, int height, int fps, Codec codec,
                                                 std::string_view quality,
                                                 std::optional<std::int64_t> bitrateCeiling) {
    return make(width, height, fps, codec, quality, bitrateCeiling, Environment{});
}

double VideoEncoder::now() const {
    return std::chrono::duration<double>(timers_->now().time_since_epoch()).count();
}

VideoEncoder::Analysis VideoEncoder::freshAnalysis(double changedShare) {
    return changedShare <= leastAnalysisShare ? Analysis::least : Analysis::quick;
}

double VideoEncoder::changedShare(const PixelBuffer& before, const PixelBuffer& after) {
    if (!before || !after || before.format() != after.format() || before.width() != after.width() ||
        before.height() != after.height()) {
        return 1;
    }
    if (before.plane(0) == after.plane(0)) {
        return 0;
    }
    constexpr int side = 16;
    const int bytesPerPixel = after.format() == PixelFormat::bgra ? 4 : 1;
    const int rowBytes = after.width() * bytesPerPixel;
    const int columns = (after.width() + side - 1) / side;
    const int rows = (after.height() + side - 1) / side;
    long changed = 0;
    std::vector<bool> marked(static_cast<std::size_t>(columns));
    for (int band = 0; band < rows; ++band) {
        std::fill(marked.begin(), marked.end(), false);
        const int bottom = std::min(after.height(), (band + 1) * side);
        for (int y = band * side; y < bottom; ++y) {
            const std::uint8_t* a = before.plane(0) + std::ptrdiff_t(y) * before.stride(0);
            const std::uint8_t* b = after.plane(0) + std::ptrdiff_t(y) * after.stride(0);
            // Most rows of a still screen are the same all along: one comparison says so.
            if (std::memcmp(a, b, static_cast<std::size_t>(rowBytes)) == 0) {
                continue;
            }
            for (int column = 0; column < columns; ++column) {
                if (marked[static_cast<std::size_t>(column)]) {
                    continue;
                }
                const int left = column * side * bytesPerPixel;
                const int width = std::min(rowBytes - left, side * bytesPerPixel);
                if (std::memcmp(a + left, b + left, static_cast<std::size_t>(width)) != 0) {
                    marked[static_cast<std::size_t>(column)] = true;
                    ++changed;
                }
            }
        }
    }
    return double(changed) / (double(columns) * rows);
}

void VideoEncoder::encode(PixelBuffer picture, bool fresh) {
    submit(std::move(picture), fresh, false);
}

void VideoEncoder::submit(PixelBuffer picture, bool fresh, bool small) {
    if (!session_) {
        return;
    }
    // Compared outside the lock: the picture before stays as it was while it is held here.
    double share = 1;
    std::optional<Analysis> analysis;
    if (fresh) {
        PixelBuffer before;
        {
            std::lock_guard lock(lock_);
            before = lastBuffer_;
        }
        share = changedShare(before, picture);
        analysis = freshAnalysis(share);
    }
    std::unique_lock lock(lock_);
    const double start = now();
    if (fresh) {
        lastBuffer_ = picture;
        changeSeq_ += 1;
        refinesLeft_ = 3;
        earlierGap_ = freshGap_;
        freshGap_ = lastFreshAt_ ? start - *lastFreshAt_ : 0;
        lastFreshAt_ = start;
        // Only pictures in motion go smaller: the first after a still spell, which may stay on the
        // screen, and small changes such as typing keep the full size.
        small =
            shrunk_ && small_ && share > leastAnalysisShare && freshGap_ > 0 && freshGap_ <= refinePaceLimit;
        // A fresh picture shows only until the next, or until its refinement: the faster analysis
        // costs it nothing to see, and takes a third less time and CPU. Where little changed, the
        // fastest comes out as sharp in less time still: what is left to analyse is mostly blocks
        // that stayed. Where the CPU can't keep the stream's rate with the quick one, the fastest
        // costs a little sharpness in motion and keeps the pictures young; a probe of the quick
        // one would only tell what the smaller pictures already show.
        if (*analysis == Analysis::quick && hurried_ && (shrunk_ || start - lastQuickAt_ < probeSpacing)) {
            analysis = Analysis::least;
        }
        if (*analysis == Analysis::quick) {
            lastQuickAt_ = start;
        }
        setAnalysis(*analysis, small);
    }
    if (failed_) {
        return;
    }
    if (inFlight_ > 0 && start - lastProgressAt_ > 2) {
        const auto seconds = static_cast<std::int64_t>(start - lastProgressAt_);
        const int inside = inFlight_;
        lock.unlock();
        fail("no answer for " + std::to_string(seconds) + " s with " + std::to_string(inside) +
             " frames inside");
        return;
    }
    // The other session starts once everything of this one reached the viewer, with a key frame.
    const bool switching = small != onSmall_;
    if (inFlight_ >= picturesInside_ || (switching && inFlight_ + delivering_ > 0) ||
        (canSend && !canSend())) {
        pending_ = std::move(picture);
        pendingSmall_ = small;
        return;
    }
    pending_ = {};
    const bool alone = inFlight_ == 0;
    if (alone) {
        lastProgressAt_ = start;
    }
    inFlight_ += 1;
    onSmall_ = small;
    const bool forced = forceKey_ || switching;
    forceKey_ = false;
    if (forced) {
        lastKeyAt_ = now();
    }
    std::int64_t pts =
        std::chrono::duration_cast<std::chrono::microseconds>(timers_->now().time_since_epoch()).count();
    if (pts <= lastPTS_) {
        pts = lastPTS_ + 1000;
    }
    lastPTS_ = pts;
    const std::uint64_t seq = changeSeq_;
    // A new picture that goes in behind another waits a whole encode, while the screen goes on
    // changing; a repeat may wait behind anything. Either is skipped at its turn when a newer
    // picture came meanwhile, so the session always encodes the newest; a key frame never is.
    const bool overtakable = !forced && (!fresh || newInside_ > 0);
    const bool isNew = seq != submittedSeq_;
    submittedSeq_ = seq;
    newInside_ += isNew ? 1 : 0;
    const Analysis submittedAnalysis = small ? smallAnalysis_ : analysis_;
    EncoderBackend& session = small ? *small_ : *session_;
    lock.unlock();

    EncoderBackend::OutputHandler handler = [weak = weak_from_this(), forced, seq, isNew, submittedAnalysis,
                                             start, small](EncoderBackend::Output output) {
        if (auto self = weak.lock()) {
            self->handleOutput(std::move(output), forced, seq, isNew, submittedAnalysis, start, small);
        }
    };
    int status;
    if (overtakable) {
        status = session.encodeIfWanted(std::move(picture), pts, std::move(handler),
                                        [weak = weak_from_this(), seq] {
                                            auto self = weak.lock();
                                            if (!self) {
                                                return false;
                                            }
                                            std::lock_guard again(self->lock_);
                                            return self->changeSeq_ == seq;
                                        });
    } else if (fresh && !forced && alone && freshGap_ >= hereAfterGap) {
        // A change after a still spell that meets an idle session is encoded on the thread that
        // brought it, which runs already, rather than after waking the session's own: on a loaded
        // machine that wake costs milliseconds. In motion the pictures take the session's thread,
        // so that the next one never queues behind an encode on the capture's. Key frames, asked
        // for from any thread, never are.
        status = session.encodeHereIfIdle(std::move(picture), pts, false, std::move(handler));
    } else {
        status = session.encode(std::move(picture), pts, forced, std::move(handler));
    }
    if (status != 0) {
        {
            std::lock_guard again(lock_);
            inFlight_ -= 1;
            newInside_ -= isNew ? 1 : 0;
            if (forced) {
                forceKey_ = true;
            }
        }
        countError(status);
    }
    askIfFree();
}

void VideoEncoder::setAnalysis(Analysis analysis, bool small) {
    Analysis& told = small ? smallAnalysis_ : analysis_;
    EncoderBackend& session = small ? *small_ : *session_;
    if (analysis == told) {
        return;
    }
    // Told only what changed; a session that can't follow the least analysis keeps the quick one.
    if ((analysis == Analysis::own) != (told == Analysis::own)) {
        session.setProperty(Property::quickAnalysis, analysis != Analysis::own);
    }
    if ((analysis == Analysis::least) != (told == Analysis::least)) {
        session.setProperty(Property::leastAnalysis, analysis == Analysis::least);
    }
    told = analysis;
}

void VideoEncoder::askIfFree() {
    {
        std::lock_guard lock(lock_);
        // A picture asked for while one is being encoded is grabbed while it is, and is there the
        // moment the session is free: asked for only then, it would first wait for its grab and
        // the hops to this thread. One asked for while another already waits behind the encode
        // would only be replaced before its turn. While the CPU can't keep the rate, a picture
        // grabbed and scaled during the encode takes its time from the encode and then waits for
        // it, older at its turn than one taken once the session is free: pictures the session
        // can't take at once are not made at all.
        if (failed_ || pending_ || inFlight_ > (hurried_ ? atOnce_ - 1 : atOnce_) || !onWanted) {
            return;
        }
    }
    onWanted();
}

void VideoEncoder::handleOutput(EncoderBackend::Output output, bool forced, std::uint64_t seq, bool isNew,
                                Analysis analysis, double submittedAt, bool small) {
    const double at = now();
    {
        std::lock_guard lock(lock_);
        inFlight_ -= 1;
        newInside_ -= isNew ? 1 : 0;
        delivering_ += 1;
        lastProgressAt_ = at;
        // The session answers in order: its time for this picture began when it was handed over or
        // when the one before came out, whichever was later.
        const double took = at - std::max(submittedAt, lastOutputAt_);
        lastOutputAt_ = at;
        if (isNew && !forced && output.sample) {
            if (analysis == Analysis::quick && !small) {
                learnQuickTime(took);
            } else if (analysis == Analysis::least) {
                learnLeastTime(took, small);
            }
        }
    }
    const auto delivered = [this] {
        std::lock_guard lock(lock_);
        delivering_ -= 1;
    };
    if (output.status != 0) {
        {
            std::lock_guard lock(lock_);
            if (forced) {
                forceKey_ = true;
            }
        }
        if (countError(output.status)) {
            delivered();
            return;
        }
    } else if (output.sample) {
        {
            std::lock_guard lock(lock_);
            errorsInARow_ = 0;
            produced_ = true;
        }
        {
            std::lock_guard rate(rateLock_);
            if (outTimes_.size() >= 240) {
                outTimes_.erase(outTimes_.begin(), outTimes_.begin() + 120);
            }
            outTimes_.push_back(at);
        }
        deliver(std::move(*output.sample));
    } else if (output.dropped) {
        std::lock_guard lock(lock_);
        if (forced) {
            forceKey_ = true;
        }
    } else if (countError(0)) {
        delivered();
        return;
    }
    delivered();
    PixelBuffer held;
    bool heldSmall = false;
    {
        std::lock_guard lock(lock_);
        held = std::move(pending_);
        pending_ = {};
        heldSmall = pendingSmall_;
    }
    if (held) {
        submitAgain(std::move(held), heldSmall);
    }
    armRefinement(seq);
    askIfFree();
}

void VideoEncoder::learnQuickTime(double seconds) {
    // A probe while hurried stands on its own; otherwise the time is smoothed over a few pictures,
    // and judged only after them: the first pictures of a session take longer, and one slow
    // picture doesn't change the analysis.
    quickSeconds_ =
        quickSeconds_ > 0 && !hurried_ ? quickSeconds_ + 0.3 * (seconds - quickSeconds_) : seconds;
    quickSamples_ = hurried_ ? 0 : quickSamples_ + 1;
    if (!hurried_ && quickSamples_ >= judgedAfter && quickSeconds_ > hurriedShare * frameInterval_) {
        hurried_ = true;
        log("Encoder " + sizeText(width_, height_) + ": the quick analysis takes " +
            std::to_string(static_cast<int>(quickSeconds_ * 1000 + 0.5)) +
            " ms, fresh pictures get the fastest");
    } else if (hurried_ && seconds < unhurriedShare * frameInterval_) {
        hurried_ = false;
        shrunk_ = false;
        leastSamples_ = 0;
        log("Encoder " + sizeText(width_, height_) + ": the quick analysis fits the rate again");
    }
}

void VideoEncoder::learnLeastTime(double seconds, bool small) {
    if (!hurried_ || codec_ != Codec::h264) {
        return;
    }
    const auto smaller = smallSize(width_, height_);
    if (!smaller) {
        return;
    }
    // The smaller session's time counted as the full size's: about in proportion to the pixels.
    const double share = pixelShare(smaller->first, smaller->second);
    const double asFull = small ? seconds / share : seconds;
    leastSeconds_ = leastSamples_ > 0 ? leastSeconds_ + 0.3 * (asFull - leastSeconds_) : asFull;
    leastSamples_ += 1;
    if (leastSamples_ < judgedAfter) {
        return;
    }
    if (!shrunk_ && !small && leastSeconds_ > smallShare * frameInterval_) {
        shrunk_ = true;
        leastSamples_ = 0;
        log("Encoder " + sizeText(width_, height_) + ": the fastest analysis takes " +
            std::to_string(static_cast<int>(leastSeconds_ * 1000 + 0.5)) + " ms, pictures in motion go " +
            sizeText(smaller->first, smaller->second));
        if (!smallOpening_) {
            smallOpening_ = true;
            timers_->post([weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    self->openSmall();
                }
            });
        }
    } else if (shrunk_ && small && leastSeconds_ < hurriedShare * frameInterval_) {
        shrunk_ = false;
        leastSamples_ = 0;
        log("Encoder " + sizeText(width_, height_) + ": the fastest analysis fits the rate again");
    }
}

double VideoEncoder::pixelShare(int width, int height) const {
    return static_cast<double>(width) * height / (static_cast<double>(width_) * height_);
}

std::optional<std::pair<int, int>> VideoEncoder::smallSize(int width, int height) {
    if (static_cast<std::int64_t>(width) * height < smallFrom) {
        return std::nullopt;
    }
    const int w = static_cast<int>(std::lround(width * smallScale / 2)) * 2;
    const int h = static_cast<int>(std::lround(w * static_cast<double>(height) / width / 2)) * 2;
    return std::pair{w, h};
}

void VideoEncoder::openSmall() {
    const auto size = smallSize(width_, height_);
    if (!size || !makeSmallBackend_) {
        return;
    }
    const auto [w, h] = *size;
    const double share = pixelShare(w, h);
    // A place of the client's budget like any encoder's, if there is one free now; else the
    // pictures stay at the full size.
    std::shared_ptr<EncoderBudget> place;
    if (sharedBudget_) {
        const int weight = weightOf(w, h, codec_);
        if (!sharedBudget_->tryAcquire(weight)) {
            log("Encoder " + sizeText(width_, height_) + ": no place for a smaller session");
            return;
        }
        place = std::shared_ptr<EncoderBudget>(
            sharedBudget_.get(),
            [budget = sharedBudget_, weight](EncoderBudget*) { budget->release(weight); });
    }
    std::unique_ptr<EncoderBackend> made = makeSmallBackend_(codec_, w, h, lowLatency_);
    std::int64_t rate = 0;
    {
        std::lock_guard lock(rateLock_);
        rate = linkBitrate_ >= 1 ? linkBitrate_ : bitrate_;
    }
    // The same bits for each pixel, so about the same quantiser.
    if (!made ||
        !setUp(*made, settings_, std::max<std::int64_t>(static_cast<std::int64_t>(rate * share), 300000)) ||
        !made->prepare()) {
        log("Encoder " + sizeText(width_, height_) + ": the smaller session " + sizeText(w, h) +
            " couldn't open");
        return;
    }
    std::lock_guard lock(lock_);
    if (failed_) {
        return;
    }
    smallWidth_ = w;
    smallHeight_ = h;
    small_ = std::move(made);
    smallPlace_ = std::move(place);
    smallPublished_.store(small_.get(), std::memory_order_release);
}

void VideoEncoder::deliver(EncoderBackend::Sample sample) {
    if (sample.data.empty()) {
        return;
    }
    const bool isKey = !sample.notSync;
    std::optional<VideoConfig> config;
    if (isKey && sample.parameterSets) {
        config = VideoConfig{.codec = codec_,
                             .nalLengthSize = sample.nalLengthSize,
                             .width = sample.width,
                             .height = sample.height,
                             .parameterSets = std::move(*sample.parameterSets)};
    }
    if (onEncoded) {
        onEncoded(std::move(config), std::move(sample.data), isKey);
    }
}

bool VideoEncoder::countError(int status) {
    int remembered;
    {
        std::lock_guard lock(lock_);
        remembered = errorsInARow_;
        errorsInARow_ += 1;
    }
    if (status == EncoderBackend::invalidSessionError || remembered >= 2) {
        fail("VideoToolbox error " + std::to_string(status));
        return true;
    }
    logWithin(log_, "Encoder: frame refused (" + std::to_string(status) + ")");
    return false;
}

void VideoEncoder::fail(const std::string& message) {
    {
        std::lock_guard lock(lock_);
        if (failed_) {
            return;
        }
        failed_ = true;
    }
    logWithin(log_, "Encoder " + std::string(codecName(codec_)) + " " + sizeText(width_, height_) +
                        " failed: " + message);
    if (onFailed) {
        onFailed(message);
    }
}

void VideoEncoder::armRefinement(std::uint64_t seq) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(lock_);
        if (seq != changeSeq_ || refinesLeft_ <= 0 || pending_ || inFlight_ > 0) {
            return;
        }
        delay = refinesLeft_ >= 3
                    ? std::chrono::milliseconds(100)
                    : (refinesLeft_ == 2 ? std::chrono::milliseconds(250) : std::chrono::milliseconds(500));
    }
    timers_->postAfter(delay, [weak = weak_from_this(), seq] {
        if (auto self = weak.lock()) {
            self->refine(seq);
        }
    });
}

void VideoEncoder::refine(std::uint64_t seq) {
    PixelBuffer picture;
    double wait = 0;
    {
        std::lock_guard lock(lock_);
        if (seq != changeSeq_ || refinesLeft_ <= 0 || pending_ || inFlight_ > 0 || !lastBuffer_) {
            return;
        }
        // While pictures keep coming at a steady pace (the last three close together), the next is
        // due about one gap after the last: a refinement started now would hold it up for as long
        // as it takes. It waits until the picture stayed clearly longer than the gaps; a slower
        // pace never delays it much.
        const double gap = std::max(freshGap_, earlierGap_);
        if (freshGap_ > 0 && earlierGap_ > 0 && gap <= refinePaceLimit) {
            wait = lastFreshAt_.value_or(0) + gap * refinePaceMargin - now();
        }
        // Within a millisecond is due: the clock's rounding must not bring the timer back again.
        if (wait <= 0.001) {
            refinesLeft_ -= 1;
            picture = lastBuffer_;
            setAnalysis(Analysis::own);  // what a still picture is left with
        }
    }
    if (!picture) {
        timers_->postAfter(std::chrono::ceil<Executor::Clock::duration>(std::chrono::duration<double>(wait)),
                           [weak = weak_from_this(), seq] {
                               if (auto self = weak.lock()) {
                                   self->refine(seq);
                               }
                           });
        return;
    }
    submitAgain(std::move(picture));
}

void VideoEncoder::requestKeyFrame() {
    const double at = now();
    double wait;
    {
        std::lock_guard lock(lock_);
        forceKey_ = true;
        wait = lastKeyAt_ + 0.3 - at;
        if (wait > 0) {
            if (keyRetry_) {
                return;  // the armed retry serves this request too
            }
            keyRetry_ = true;
        }
    }
    if (wait <= 0) {
        retryKeyFrame();
        return;
    }
    timers_->postAfter(
        std::chrono::duration_cast<Executor::Clock::duration>(std::chrono::duration<double>(wait)),
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                {
                    std::lock_guard lock(self->lock_);
                    self->keyRetry_ = false;
                }
                self->retryKeyFrame();
            }
        });
}

// A still screen gets its key frame from the stored picture, without waiting for a capture.
void VideoEncoder::retryKeyFrame() {
    PixelBuffer picture;
    {
        std::lock_guard lock(lock_);
        if (!forceKey_) {
            return;
        }
        if (pending_) {
            picture = std::move(pending_);
            pending_ = {};
        } else {
            picture = lastBuffer_;
        }
    }
    if (picture) {
        submitAgain(std::move(picture));
    }
}

void VideoEncoder::adaptBitrate(std::optional<std::int64_t> suggested) {
    const double at = now();
    std::int64_t next;
    int divisor;
    int cap;
    bool cut;
    {
        std::lock_guard rate(rateLock_);
        const std::int64_t current = linkBitrate_ >= 1 ? linkBitrate_ : bitrate_;
        if (!suggested) {
            // Climb back by a quarter at most every 0.5 s.
            if (current >= bitrate_ || at - rateChangedAt_ < 0.5) {
                return;
            }
            next = std::min(current + current / 4, bitrate_);
            if (next == current) {
                return;
            }
        } else {
            const std::int64_t m = *suggested;
            while (!outTimes_.empty() && at - outTimes_.front() > 1.0) {
                outTimes_.pop_front();
            }
            const auto outputs = static_cast<double>(std::max<std::size_t>(1, outTimes_.size()));
            // The suggestion scaled by the output rate relative to 12 frames per second.
            const auto scaled = static_cast<std::int64_t>(static_cast<double>(m) / 12.0 * outputs);
            const std::int64_t target = std::min({std::max<std::int64_t>(scaled, 300000), m, bitrate_});
            if (std::llabs(target - current) <= current / 10 || at - rateChangedAt_ < 0.25) {
                return;
            }
            next = target;
        }
        if (!session_) {
            return;
        }
        linkBitrate_ = next < bitrate_ ? next : 0;
        rateChangedAt_ = at;
        divisor = burstDivisor_;
        cap = qpCap_;
        cut = linkBitrate_ != 0;
    }
    session_->setProperty(Property::averageBitRate, next);
    session_->setProperty(Property::dataRateLimits, EncoderBackend::DataRateLimit{next / divisor, 1});
    session_->setProperty(Property::maxAllowedFrameQP, std::int64_t{cut ? 51 : cap});
    // Often called with `lock_` held: the smaller session is read from its published pointer.
    if (EncoderBackend* small = smallPublished_.load(std::memory_order_acquire)) {
        const double share = pixelShare(smallWidth_, smallHeight_);
        const auto smallRate = std::max<std::int64_t>(static_cast<std::int64_t>(next * share), 300000);
        small->setProperty(Property::averageBitRate, smallRate);
        small->setProperty(Property::dataRateLimits, EncoderBackend::DataRateLimit{smallRate / divisor, 1});
        small->setProperty(Property::maxAllowedFrameQP, std::int64_t{cut ? 51 : cap});
    }
}

std::int64_t VideoEncoder::linkBitrate() {
    std::lock_guard rate(rateLock_);
    return linkBitrate_;
}

PixelBuffer VideoEncoder::takeHeldPicture() {
    std::lock_guard lock(lock_);
    PixelBuffer held = std::move(pending_);
    pending_ = {};
    return held;
}

PixelBuffer VideoEncoder::takeHeldOrLastPicture() {
    std::lock_guard lock(lock_);
    if (pending_) {
        PixelBuffer held = std::move(pending_);
        pending_ = {};
        return held;
    }
    return lastBuffer_;
}

bool VideoEncoder::hasProduced() {
    std::lock_guard lock(lock_);
    return produced_;
}

void VideoEncoder::forceNextKeyFrame() {
    std::lock_guard lock(lock_);
    forceKey_ = true;
}

}  // namespace Pravio
