/*
 * Runs one video stream: a start sizes the picture, takes an encoder place, opens the encoder on
 * the global queue, then makes and starts a source back on the main queue. Pictures flow from the
 * source through the shared slot into the encoder, and encoded frames through the session to the
 * client. A start that goes ahead and the end both raise the generation; start results, stop
 * reports and encoder failures carry theirs and are dropped when it is old. A failed encoder is
 * replaced while capture runs on; a failed or stopped source goes to the recovery handler or ends
 * the stream.
 */
#include "host/stream/StreamPipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "shared/base/Log.h"
#include "shared/base/StageLog.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Quality.h"

namespace Pravio {
namespace {

// How often a stream that waits for an encoder place asks again.
constexpr auto placeAskInterval = std::chrono::milliseconds(20);

// Zero and below become none, so an update carrying 0 clears an earlier bit-rate ceiling or
// resolution wish.
std::optional<std::int64_t> positive(std::optional<std::int64_t> value) {
    return value && *value > 0 ? value : std::nullopt;
}

// No picture side is longer than this, whatever a client asks for.
constexpr std::int64_t longestSide = 4096;

// A client's wish for the shorter side: beyond the longest side it can only mean the largest
// picture, and that is what the stream's state echoes, not the peer's number.
std::optional<std::int64_t> shorterSideWish(std::optional<std::int64_t> value) {
    // A wish of 9000 becomes 4096, and 0 or less becomes none.
    const auto wish = positive(value);
    return wish ? std::optional<std::int64_t>(std::min(*wish, longestSide)) : std::nullopt;
}

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "×" + std::to_string(height);
}

// The largest whole number not above value; the small allowance keeps w × (4096 / w) at 4096.
std::int64_t floorOfProduct(double value) {
    return static_cast<std::int64_t>(std::floor(value + 1e-9));
}

}  // namespace

// The slot is made once and kept across restarts: frame callbacks share it, and each new encoder
// is swapped into the same one.
StreamPipeline::StreamPipeline(std::uint16_t id, std::weak_ptr<PipelineSession> owner,
                               Environment environment)
    : streamID_(id),
      session_(std::move(owner)),
      quality_(Quality::balanced),
      slot_(std::make_shared<EncoderSlot>()),
      environment_(std::move(environment)) {}

// A stream dropped without end() still stops its source and gives back a place it hasn't passed to
// an encoder; the client is told nothing.
StreamPipeline::~StreamPipeline() {
    if (capture_) {
        capture_->stop();
    }
    releasePlace();
}

std::shared_ptr<StreamPipeline> StreamPipeline::make(std::uint16_t streamID,
                                                     std::weak_ptr<PipelineSession> session,
                                                     const OpenStream& open, Environment environment) {
    // The constructor is private, which rules out std::make_shared; the object must belong to a
    // shared_ptr, because the callbacks are built on weak_from_this().
    std::shared_ptr<StreamPipeline> pipeline(
        new StreamPipeline(streamID, std::move(session), std::move(environment)));
    StreamPipeline& p = *pipeline;
    p.source_ = open.source;
    p.viewport_ = open.area;
    p.fit_ = open.fit.value_or(false);
    // No rate means 60; others are held to 1 to 120, so 0 gives 1 and 500 gives 120.
    p.fps_ = open.fps ? static_cast<int>(std::clamp<std::int64_t>(*open.fps, 1, 120)) : 60;
    p.quality_ = std::string(Quality::normalized(open.quality));
    p.bitrateCeiling_ = open.bitrate;
    p.resolution_ = shorterSideWish(open.resolution);
    return pipeline;
}

void StreamPipeline::applyUpdate(const UpdateStream& update, std::int64_t fpsCap) {
    // Set even when the update names nothing: the client is owed a state, which startResult or an
    // unchanged restart then sends.
    updateUnanswered_ = true;
    if (update.area) {
        viewport_ = update.area;
    }
    if (update.fit) {
        fit_ = *update.fit;
    }
    if (update.fps) {
        // The cap is applied last and wins: 0 gives 1, and 90 under a cap of 60 gives 60.
        fps_ = static_cast<int>(std::min(std::max<std::int64_t>(*update.fps, 1), fpsCap));
    }
    if (update.quality) {
        quality_ = std::string(Quality::normalized(update.quality));
    }
    if (update.bitrate) {
        bitrateCeiling_ = positive(update.bitrate);
    }
    if (update.resolution) {
        resolution_ = shorterSideWish(update.resolution);
    }
}

// One factor k, pixels per point, scales both sides, so the shape holds up to the final rounding.
// A 1440 × 900 rectangle at scale 2 gives 2880 × 1800 without wishes; with a resolution of 1080, k
// is 1080 / 900 = 1.2 and the picture 1728 × 1080.
StreamPipeline::PixelSize StreamPipeline::pictureSize(Rect rect, double scale,
                                                      std::optional<std::int64_t> resolution,
                                                      const std::optional<Area>& viewport) {
    const double w = rect.width, h = rect.height;
    // A rectangle with hardly any extent would make the divisions below blow up; it gets the
    // smallest picture instead.
    if (w < 1 || h < 1) {
        return {64, 64};
    }
    double k = scale;
    // A resolution wish outranks the viewport, and neither raises k above the display's own scale.
    if (resolution && *resolution > 0) {
        k = std::min(static_cast<double>(*resolution) / std::min(w, h), scale);
    } else if (viewport && viewport->width >= 1 && viewport->height >= 1) {
        const double vs = viewport->scale.value_or(2);
        // The tighter side decides, so the whole picture fits the viewport. For 1440 × 900 in an
        // 800 × 600 viewport of scale 2, k is the smaller of 1600 / 1440 and 1200 / 900, which
        // gives 1600 × 1000.
        k = std::min(viewport->width * vs / w, scale);
        k = std::min(viewport->height * vs / h, k);
    }
    // Both sides are capped with the same k: 5120 × 1440 at scale 1 gets k = 0.8 and becomes 4096
    // × 1152.
    k = std::min(k, 4096 / w);
    k = std::min(k, 4096 / h);
    // For 6400 × 50 at scale 1 the cap gives k = 0.64, but the floor lifts it to 64 / 50 = 1.28,
    // so the picture is 8192 × 64.
    k = std::max(k, 64 / std::min(w, h));  // the floor comes last and wins over the cap
    auto side = [](double length) {
        std::int64_t pixels = floorOfProduct(length);
        // Sides are made even, as I420 halves both sides of its colour planes: 1081 becomes 1080.
        pixels -= pixels % 2;
        return static_cast<int>(std::clamp<std::int64_t>(pixels, 64, 1 << 30));
    };
    return {side(w * k), side(h * k)};
}

StreamState StreamPipeline::startingState() const {
    StreamState state{.state = "starting"};
    if (recovering_) {
        state.reason = "asleep";
    }
    return state;
}

// The bit rate is the encoder's present one, not the ceiling, and a resolution of 0 says that no
// wish is in force.
StreamState StreamPipeline::liveState(PixelSize size, Rect shown) const {
    return StreamState{
        .state = "live",
        .width = size.width,
        .height = size.height,
        .pointWidth = std::llround(shown.width),
        .pointHeight = std::llround(shown.height),
        .fps = fps_,
        .quality = quality_,
        .bitrate = encoder_ ? std::optional<std::int64_t>(encoder_->bitrate()) : std::nullopt,
        .resolution = resolution_.value_or(0),
    };
}

void StreamPipeline::sendState(PipelineSession& to, const StreamState& state) {
    to.send(frame(MessageType::streamState, streamID_, false, asBytes(encodeJSON(state))));
}

// Checks in turn that the session still exists, that something would change and that an encoder
// place is held; only then is the running capture torn down. While the stream waits for a place
// the old picture therefore goes on. The wait calls this method again, which works out size and
// settings afresh.
void StreamPipeline::startCapture(const CaptureTarget& target, int sourceFps) {
    const Rect startRect = target.rect;
    const PixelSize size = pictureSize(startRect, target.scale, resolution_, viewport_);
    const std::shared_ptr<PipelineSession> peer = session_.lock();
    if (!peer) {
        end("error", true);
        return;
    }
    // Whatever should cause a restart when it changes has to be part of this record, because the
    // comparison below sees nothing else.
    Running wanted{target, sourceFps, size, fps_, quality_, bitrateCeiling_, peer->codec()};
    // A drag sends a viewport per step; while the picture stays as it is, a restart would only
    // cost a new encoder and a key frame each time.
    if ((capture_ && encoder_ && running_ == wanted) || opening_ == wanted) {
        // The viewer still learns what holds now (a resolution it dropped, say); a start under
        // way answers with its own "live".
        if (live_ && std::exchange(updateUnanswered_, false)) {
            sendState(*peer, liveState(pixelSize_, rect_));
        }
        return;
    }
    if (!holdPlace(VideoEncoder::weightOf(size.width, size.height, wanted.codec),
                   [target, sourceFps](StreamPipeline& self) { self.startCapture(target, sourceFps); })) {
        return;
    }
    running_.reset();
    live_ = false;
    rect_ = startRect;
    // Raised on every real restart, so a late stop report from the old source isn't taken for a
    // failure of the new one. The atomic copy lets the global queue skip an encoder that is still
    // waiting to be opened for the old start.
    generation_ += 1;
    latestGeneration_->store(generation_);
    // Only the source goes now; the old encoder stays in the slot until beginCapture publishes its
    // successor.
    if (capture_) {
        capture_->stop();
        capture_.reset();
    }
    pixelSize_ = size;
    // Has to come before openEncoder: the callback takes `wanted` away by move, and it runs at
    // once when the session has gone, clearing this field again.
    opening_ = wanted;
    openEncoder(size, [target, sourceFps, wanted = std::move(wanted)](
                          StreamPipeline& self, std::shared_ptr<VideoEncoder> next) mutable {
        self.opening_.reset();
        self.beginCapture(target, sourceFps, std::move(wanted), std::move(next));
    });
}

// Second half of a start, on the main queue. The encoder is published before the source starts, so
// the first picture already finds it in the slot. A lost session, an encoder that couldn't be
// opened and a source that couldn't be made each end the stream with "error".
void StreamPipeline::beginCapture(const CaptureTarget& target, int sourceFps, Running wanted,
                                  std::shared_ptr<VideoEncoder> next) {
    const Rect startRect = target.rect;
    const PixelSize size = wanted.size;
    const std::shared_ptr<PipelineSession> owner = session_.lock();
    if (!owner || !next) {
        end("error", true);
        return;
    }
    publish(std::move(next));
    std::shared_ptr<FrameSource> made = environment_.desktop ? environment_.desktop->makeFrameSource(
                                                                   target, sourceFps, size.width, size.height)
                                                             : nullptr;
    if (!made) {
        end("error", true);
        return;
    }
    made->preferredFormat = PixelFormat::i420;
    // Counterpart of onWanted in wire(), through which the encoder asks this source for pictures.
    made->asksForPictures = true;
    made->log = environment_.log;
    {
        std::lock_guard lock(slot_->lock);
        // The slot holds the source weakly: the source's own onFrame holds the slot, and an owning
        // pointer back would keep both alive for good.
        slot_->source = made;
    }
    // The capture side reaches the encoder only through the slot: one short lock per picture.
    made->onFrame = [slot = slot_](PixelBuffer picture) {
        const auto now = StageLog::Clock::now();
        // Tagged with the pixels' address, which the encoder's record names too.
        StageLog::record("handed", now, now, reinterpret_cast<std::uintptr_t>(picture.plane(0)));
        // The pointer is copied under the lock and used after it, so a slow encode doesn't hold up
        // publish() or end(). The copy also keeps the encoder alive if it is swapped out
        // meanwhile.
        std::shared_ptr<VideoEncoder> current;
        {
            std::lock_guard lock(slot->lock);
            current = slot->encoder;
        }
        // After end() the slot is empty and a late picture is simply dropped.
        if (current) {
            current->encode(std::move(picture), true);
        }
    };
    // Copied now, since generation_ may have moved on by the time a callback runs.
    const std::uint64_t startGeneration = generation_;
    // Touches no member, whatever thread the source calls it on: it only posts, and the generation
    // is compared on the main queue.
    made->onStopped = [weak = weak_from_this(), main = environment_.main,
                       startGeneration](std::string reason) {
        main->post([weak, startGeneration, reason = std::move(reason)] {
            if (auto self = weak.lock()) {
                self->sourceStopped(reason, startGeneration);
            }
        });
    };
    capture_ = made;
    // Set before the source reports success, so an identical request meanwhile keeps this start
    // instead of repeating it; startResult clears it on failure.
    running_ = std::move(wanted);
    sendState(*owner, startingState());
    // The result carries the session along, which keeps it alive until startResult has had its
    // chance to send to it.
    made->start([weak = weak_from_this(), main = environment_.main, owner, startGeneration, size,
                 startRect](std::error_code error) {
        main->post([weak, owner, startGeneration, size, startRect, error] {
            if (auto self = weak.lock()) {
                self->startResult(error, owner, startGeneration, size, startRect);
            }
        });
    });
}

bool StreamPipeline::holdPlace(int weight, std::function<void(StreamPipeline&)> then) {
    // Without a budget, encoders aren't counted: there is no place to hold and none to give back.
    const auto& budget = environment_.encoder.budget;
    if (!budget) {
        return true;
    }
    // This is also how a wait succeeds: askForPlace takes the place, then calls the start or
    // replacement again, which finds it here. If the size changed meanwhile and with it the
    // weight, the place is exchanged below.
    if (placeHeld_ && placeWeight_ == weight) {
        return true;
    }
    // A place held for an encoder of another size weighs what that one would have.
    releasePlace();
    placeHeld_ = budget->tryAcquire(weight);
    if (placeHeld_) {
        placeWeight_ = weight;
        return true;
    }
    // A newer start or replacement supersedes what an older wait would have done.
    askForPlace(++placeAsks_, environment_.main->now() + VideoEncoder::budgetPatience, weight,
                std::move(then));
    return false;
}

// Polls through delayed posts, so the main queue stays free for other work while earlier encoders
// close.
void StreamPipeline::askForPlace(std::uint64_t token, Executor::Clock::time_point until, int weight,
                                 std::function<void(StreamPipeline&)> then) {
    environment_.main->postAfter(
        placeAskInterval, [weak = weak_from_this(), token, until, weight, then = std::move(then)]() mutable {
            const auto self = weak.lock();
            if (!self || self->ended_ || token != self->placeAsks_) {
                return;
            }
            if (self->environment_.encoder.budget->tryAcquire(weight)) {
                // Recorded before `then` runs, because that calls holdPlace again and must find
                // the place held.
                self->placeHeld_ = true;
                self->placeWeight_ = weight;
                then(*self);
                return;
            }
            // Looked at after the attempt, so a place that comes free just at the deadline still
            // counts.
            if (self->environment_.main->now() >= until) {
                self->logLine("Encoder create failed: earlier encoders of this client are still closing");
                self->end("error", true);
                return;
            }
            // Token and deadline are passed on unchanged: asking again doesn't prolong the wait.
            self->askForPlace(token, until, weight, std::move(then));
        });
}

// The exchange makes repeated calls harmless, as from end() and then the destructor. Once
// openEncoder has handed the place to an encoder the flag is false, so it isn't given back twice.
void StreamPipeline::releasePlace() {
    if (std::exchange(placeHeld_, false)) {
        environment_.encoder.budget->release(placeWeight_);
    }
}

void StreamPipeline::openEncoder(PixelSize size, Opened then) {
    const std::shared_ptr<PipelineSession> owner = session_.lock();
    if (!owner) {
        // Called directly, not posted: the caller's handler runs before openEncoder returns and
        // ends the stream.
        then(*this, nullptr);
        return;
    }
    VideoEncoder::Environment encoder = environment_.encoder;
    if (!encoder.log) {
        encoder.log = environment_.log;
    }
    // The place goes with the encoder, which gives it back however it ends.
    encoder.placeTaken = std::exchange(placeHeld_, false);
    encoder.weight = placeWeight_;
    // What the global queue needs is copied here on the main queue, where the members may change
    // while the encoder opens.
    const std::uint64_t forGeneration = generation_;
    // The library opens its encoder for tens of milliseconds, much longer for a large HEVC
    // picture: off the main queue, which takes the answer unless a newer start or the end came
    // meanwhile (a stale encoder just goes, its place with it).
    environment_.global->post([weak = weak_from_this(), main = environment_.main, forGeneration, size,
                               fps = fps_, codec = owner->codec(), quality = quality_,
                               ceiling = bitrateCeiling_, encoder = std::move(encoder),
                               latest = latestGeneration_, then = std::move(then)]() mutable {
        // A stream closed (or started again) before its turn came wants no encoder: a peer that
        // opens and closes streams by the thousand doesn't make the host open one for each.
        if (latest->load() != forGeneration) {
            // No encoder was made to carry the place, so it has to be given back by hand.
            if (encoder.budget && encoder.placeTaken) {
                encoder.budget->release(encoder.weight);
            }
            return;
        }
        std::shared_ptr<VideoEncoder> made =
            VideoEncoder::make(size.width, size.height, fps, codec, quality, ceiling, std::move(encoder));
        main->post([weak = std::move(weak), made = std::move(made), forGeneration,
                    then = std::move(then)]() mutable {
            const auto self = weak.lock();
            // Checked again, as the stream may have ended or restarted while the encoder was
            // opening.
            if (!self || self->ended_ || forGeneration != self->generation_) {
                return;
            }
            if (made) {
                // Wired before `then` can publish it, so no picture reaches an encoder without its
                // callbacks.
                self->wire(*made, forGeneration);
            }
            then(*self, std::move(made));
        });
    });
}

// The encoder stores these callbacks, so they hold it weakly; a strong pointer would keep it alive
// through itself. Only onFailed leads back to the pipeline, and it does so by posting to the main
// queue.
void StreamPipeline::wire(VideoEncoder& made, std::uint64_t forGeneration) {
    const std::weak_ptr<PipelineSession> weakSession = session_;
    const std::weak_ptr<VideoEncoder> weakEncoder = made.shared_from_this();
    const std::uint16_t id = streamID_;

    // Called by the encoder before each submission, with its lock held.
    made.canSend = [weakSession, weakEncoder, id] {
        const auto owner = weakSession.lock();
        const auto current = weakEncoder.lock();
        if (!owner || !current) {
            // With the session gone nobody would call the resume function, so nothing is held
            // back; onEncoded discards the output.
            return true;
        }
        // Adapted first, so the limit below follows the new rate.
        current->adaptBitrate(owner->suggestedBitrate());
        // The limit follows the bit rate but doesn't fall under 320000. The branches meet at the
        // threshold, as 10240000 / 32 is 320000; a rate of 20000000 gives 625000.
        const std::int64_t limit = current->bitrate() < 10240000 ? 320000 : current->bitrate() / 32;
        return owner->mayProceed(id, limit, [weakEncoder] {
            if (const auto resumed = weakEncoder.lock()) {
                // Empty when no picture is waiting any more; then there is nothing to resume.
                if (PixelBuffer held = resumed->takeHeldPicture()) {
                    resumed->encode(std::move(held), false);
                }
            }
        });
    };

    made.onEncoded = [weakSession, weakEncoder, id, global = environment_.global](
                         std::optional<VideoConfig> config, Bytes data, bool isKey) {
        const auto owner = weakSession.lock();
        if (!owner) {
            return;
        }
        if (config) {
            // Goes out ahead of its frame, and even when that frame is then dropped, so a later
            // frame doesn't arrive without it.
            owner->send(frame(MessageType::videoConfig, id, false, config->encode()));
        }
        if (owner->takesFrame(isKey)) {
            const auto now = StageLog::Clock::now();
            StageLog::record("sent", now, now, data.size());
            owner->send(frame(MessageType::videoFrame, id, isKey, data));
            owner->sendProbe();
            return;
        }
        // Dropped: the next frame must be a key frame, and a request follows in case no picture
        // comes by itself.
        if (const auto current = weakEncoder.lock()) {
            // Frames coded against the dropped one would be useless to a client that never got it.
            current->forceNextKeyFrame();
        }
        // Put off by a quarter of a second, so the request doesn't come straight back to a send
        // path that has just refused a frame.
        global->postAfter(std::chrono::milliseconds(250), [weakEncoder] {
            if (const auto current = weakEncoder.lock()) {
                current->requestKeyFrame();
            }
        });
    };

    // The slot holds the encoder: held weakly here.
    made.onWanted = [weakSlot = std::weak_ptr<EncoderSlot>(slot_)] {
        const std::shared_ptr<EncoderSlot> slot = weakSlot.lock();
        if (!slot) {
            return;
        }
        // Taken out of the slot so that the lock is free before the call: a source that delivers
        // at once runs onFrame, which takes the same lock.
        std::shared_ptr<FrameSource> source;
        {
            std::lock_guard lock(slot->lock);
            source = slot->source.lock();
        }
        if (source) {
            source->askForPicture();
        }
    };

    // The report names the encoder it is about, so replaceEncoder can ignore one that has already
    // been replaced.
    made.onFailed = [weak = weak_from_this(), weakEncoder, main = environment_.main,
                     forGeneration](std::string) {
        main->post([weak, weakEncoder, forGeneration] {
            if (auto self = weak.lock()) {
                self->replaceEncoder(weakEncoder.lock(), forGeneration);
            }
        });
    };
}

void StreamPipeline::publish(std::shared_ptr<VideoEncoder> next) {
    // `previous` and, after the swap, `next` hold the old encoder until this method returns, so
    // its destructor can't run under the slot's lock.
    std::shared_ptr<VideoEncoder> previous = std::move(encoder_);
    encoder_ = next;
    {
        // Only the swap happens under the lock the capture side waits on; the old encoder goes
        // after it (its session is closed on the retire queue).
        std::lock_guard lock(slot_->lock);
        slot_->encoder.swap(next);
    }
}

void StreamPipeline::startResult(std::error_code error, const std::shared_ptr<PipelineSession>& startSession,
                                 std::uint64_t forGeneration, PixelSize size, Rect startRect) {
    if (ended_ || forGeneration != generation_) {
        return;
    }
    if (error) {
        // Cleared before the recovery handler is called: a restart with the same settings would
        // otherwise count as already running and do nothing.
        running_.reset();
        live_ = false;
        logLine("Stream " + std::to_string(streamID_) + ": capture failed: " + error.message());
        const std::string reason = error.value() == permissionDeniedError ? "permission" : "error";
        // The handler has the first say; without one, or when it declines, the stream ends with
        // this reason.
        if (!recover_ || !recover_(*this, reason)) {
            end(reason, true);
        }
        return;
    }
    recovering_ = false;
    live_ = true;
    // The "live" sent below answers any update that came before it.
    updateUnanswered_ = false;
    logLine(
        "Stream " + std::to_string(streamID_) + " live: " + sizeText(size.width, size.height) + " px of " +
        sizeText(static_cast<std::int64_t>(startRect.width), static_cast<std::int64_t>(startRect.height)) +
        " pt");
    sendState(*startSession, liveState(size, startRect));
    // A client can begin decoding only at a key frame.
    if (encoder_) {
        encoder_->requestKeyFrame();
    }
}

// Needs no check of ended_, because end() raises the generation as well. The state is cleared
// before the handler runs, so that it may restart the same capture.
void StreamPipeline::sourceStopped(const std::string& reason, std::uint64_t forGeneration) {
    if (forGeneration != generation_) {
        return;
    }
    running_.reset();
    live_ = false;
    if (recover_ && recover_(*this, reason)) {
        return;
    }
    end(reason, true);
}

// Swaps in a new encoder of the same size and leaves source and generation alone. It can run twice
// for one failure, the second time once a place is free, so the checks at the top must hold on
// each entry.
void StreamPipeline::replaceEncoder(const std::shared_ptr<VideoEncoder>& failed,
                                    std::uint64_t forGeneration) {
    if (ended_ || forGeneration != generation_ || !failed || failed != encoder_) {
        return;
    }
    const auto owner = session_.lock();
    // If the session has gone, the failed encoder still tells the codec.
    const int weight =
        VideoEncoder::weightOf(pixelSize_.width, pixelSize_.height, owner ? owner->codec() : failed->codec());
    if (!holdPlace(weight,
                   [weakFailed = std::weak_ptr<VideoEncoder>(failed), forGeneration](StreamPipeline& self) {
                       self.replaceEncoder(weakFailed.lock(), forGeneration);
                   })) {
        return;
    }
    // Counted only once a place is held, or the second entry after a wait would count the same
    // failure again. Any output sets the count back to 0.
    if (failed->hasProduced()) {
        fruitless_ = 0;
    } else if (++fruitless_ > 2) {
        end("error", true);
        return;
    }
    openEncoder(pixelSize_, [weakFailed = std::weak_ptr<VideoEncoder>(failed)](
                                StreamPipeline& self, std::shared_ptr<VideoEncoder> next) {
        const std::shared_ptr<VideoEncoder> failed = weakFailed.lock();
        if (!next) {
            self.end("error", true);
            return;
        }
        // The failed encoder was swapped out while the new one opened, so the new one isn't
        // needed.
        if (!failed || failed != self.encoder_) {
            return;
        }
        // A still screen may bring no new picture for a while, so the one the failed encoder held
        // or encoded last is encoded again.
        PixelBuffer picture = failed->takeHeldOrLastPicture();
        self.encoderReplacements_ += 1;
        self.logLine("Stream " + std::to_string(self.streamID_) + ": encoder replaced (" +
                     std::to_string(self.encoderReplacements_) + ")");
        self.publish(next);
        if (picture) {
            next->encode(std::move(picture), true);
        }
    });
}

StreamPipeline::Reframe StreamPipeline::reframe(Rect frame) {
    // Compared with the stored rectangle, which stays put when the answer is `same`, so small
    // steps add up: a width going 800, 802, 804 in one place is resized at 804. A move stores the
    // new size too.
    if (std::abs(frame.width - rect_.width) > 2 || std::abs(frame.height - rect_.height) > 2) {
        rect_ = frame;
        return Reframe::resized;
    }
    if (frame.x != rect_.x || frame.y != rect_.y) {
        rect_ = frame;
        return Reframe::moved;
    }
    return Reframe::same;
}

void StreamPipeline::updateCrop(Rect crop) {
    if (capture_) {
        capture_->updateCrop(crop);
    }
}

bool StreamPipeline::beginRecovery() {
    if (recovering_) {
        return false;
    }
    recovering_ = true;
    if (const auto owner = session_.lock()) {
        sendState(*owner, startingState());
    }
    return true;
}

void StreamPipeline::requestKeyFrame() {
    if (encoder_) {
        encoder_->requestKeyFrame();
    }
}

void StreamPipeline::logLine(std::string_view line) const {
    logWithin(environment_.log, line);
}

std::shared_ptr<VideoEncoder> StreamPipeline::publishedEncoder() const {
    std::lock_guard lock(slot_->lock);
    return slot_->encoder;
}

void StreamPipeline::end(const std::string& reason, bool send) {
    if (ended_) {
        return;
    }
    // Set before anything else, so a second call, even one made from a handler below, returns at
    // once.
    ended_ = true;
    releasePlace();
    running_.reset();
    live_ = false;
    opening_.reset();
    generation_ += 1;  // every callback of the old source and encoder is void from here on
    latestGeneration_->store(generation_);
    if (capture_) {
        capture_->stop();
        capture_.reset();
    }
    // Taken out under the lock, let go after it.
    const std::shared_ptr<VideoEncoder> previous = std::move(encoder_);
    std::shared_ptr<VideoEncoder> published;
    {
        std::lock_guard lock(slot_->lock);
        slot_->encoder.swap(published);
    }
    // When `send` is false the client isn't told, but the log line and the handler below still
    // follow.
    if (send) {
        if (const auto owner = session_.lock()) {
            sendState(*owner, StreamState{.state = "ended", .reason = reason});
        }
    }
    logLine("Stream " + std::to_string(streamID_) + " ended: " + reason);
    // Comes last, so the owner finds the stream fully stopped.
    if (onEnded_) {
        onEnded_(*this, reason);
    }
}

}  // namespace Pravio
