#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/base/LogShare.h"
#include "host/base/PixelBuffer.h"
#include "host/encode/EncoderBackend.h"
#include "host/encode/EncoderBudget.h"
#include "shared/base/Bytes.h"
#include "shared/base/Executor.h"
#include "shared/wire/Codec.h"
#include "shared/wire/VideoConfig.h"

namespace Pravio {

// Turns the pictures of one stream into H.264 or HEVC access units, tuned for interactive
// latency: at most one picture inside the compression session beyond those it works on at once
// (two for most), one held back while the link is busy, and none encoded once a newer one has
// come before its turn. It paces key frames, re-encodes an
// unchanged picture up to three more times, notices a session that stops answering, and reports its failure
// once so the pipeline can replace it. Fresh pictures are encoded with a faster analysis, the
// fastest where little of the picture changed, their refinements with the quality's own.
//
// Threads: encode, requestKeyFrame and adaptBitrate may be called from any thread. `lock_` guards
// the submission state; `rateLock_` the rate adaptation state, taken inside `lock_` or alone,
// never the other way round. canSend runs with `lock_` held; onEncoded and onFailed run without
// it, on the session's output thread or on the submitting thread.
class VideoEncoder : public std::enable_shared_from_this<VideoEncoder> {
public:
    // What the encoder runs on. Empty members get the real thing: x264/x265 sessions and a timer
    // queue of its own ("pravio.encoder.timers"), whose clock is also the encoder's clock.
    struct Environment {
        EncoderBackendFactory makeBackend{};
        std::shared_ptr<Executor> timers{};
        // Pictures handed to the session before newer ones are held back instead.
        int picturesInside = 2;
        // The client session's places for encoders; the place is given back once the library
        // session is closed on the retire queue. None: no bound.
        std::shared_ptr<EncoderBudget> budget{};
        // Whether the caller has taken the place already (the main queue can't wait for one);
        // the encoder gives it back all the same, made or not.
        bool placeTaken = false;
        // The share of the log of the client the encoder works for; none: straight to the log.
        std::shared_ptr<LogShare> log{};
        // What its place weighs in budgets that bound weight (weightOf its size and codec).
        int weight = 1;
        // Makes the session for the smaller pictures of motion; none: makeBackend when that is
        // given, else a library session that shares the main one's threads.
        EncoderBackendFactory makeSmallBackend{};
    };
    // What an encoder of this size and codec is expected to hold, in EncoderBudget units: its
    // memory, measured on this machine at a few sizes (x264 about 24 bytes a pixel, x265 about 56
    // and 16 MiB more), and no less than four units for x265, whose thread pools are several times
    // x264's threads.
    static int weightOf(int width, int height, Codec codec);
    // How long making an encoder waits for a place of the budget (off the main queue), or how
    // long a stream waits for one before it ends.
    static constexpr std::chrono::milliseconds budgetPatience{3000};

    using OnEncoded = std::function<void(std::optional<VideoConfig> config, Bytes data, bool isKey)>;
    using CanSend = std::function<bool()>;
    using OnFailed = std::function<void(std::string message)>;
    using OnWanted = std::function<void()>;

    // None when no compression session can be made. Any quality word other than "speed" and
    // "quality" counts as "balanced".
    static std::shared_ptr<VideoEncoder> make(int width, int height, int fps, Codec codec,
                                              std::string_view quality,
                                              std::optional<std::int64_t> bitrateCeiling,
                                              Environment environment);
    static std::shared_ptr<VideoEncoder> make(int width, int height, int fps, Codec codec,
                                              std::string_view quality,
                                              std::optional<std::int64_t> bitrateCeiling);
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Submits a picture or holds it back. `fresh`: a newly captured picture (or the first one of a
    // replacement encoder), as opposed to a re-submission of one the encoder already knows.
    void encode(PixelBuffer picture, bool fresh);
    // The next frame becomes a key frame as soon as pacing allows (forced ones are 0.3 s apart).
    void requestKeyFrame();
    // Follows the session's measured delivery rate for this stream (none: no fresh measurement).
    // Called while `lock_` is held, from canSend.
    void adaptBitrate(std::optional<std::int64_t> suggested);

    // Set before the first picture is handed to the encoder.
    OnEncoded onEncoded;
    CanSend canSend;
    OnFailed onFailed;
    // The encoder can take a fresh picture that would wait behind no more than the one being
    // encoded (while hurried, one it would take at once); called without `lock_`, on the thread
    // that found it so, after each submission or output that leaves it so.
    OnWanted onWanted;

    // What the pipeline reads or sets, each under `lock_`.
    PixelBuffer takeHeldPicture();
    PixelBuffer takeHeldOrLastPicture();
    bool hasProduced();
    void forceNextKeyFrame();

    int width() const { return width_; }
    int height() const { return height_; }
    Codec codec() const { return codec_; }
    // The starting bit rate; fixed after creation.
    std::int64_t bitrate() const { return bitrate_; }
    int burstDivisor() const { return burstDivisor_; }
    int qpCap() const { return qpCap_; }
    // The adapted rate, or 0 while the encoder runs at bitrate().
    std::int64_t linkBitrate();

    // Returns once every session released so far has been flushed and closed (on the retire queue,
    // "pravio.encoder.retire"). Never from the retire queue itself.
    static void drainRetired();

    // How a picture is analysed: as the quality asks, faster, or as fast as the library can.
    enum class Analysis { own, quick, least };
    // Up to this share of a picture's 16 × 16 blocks changed, the fastest analysis is as sharp and
    // takes less time: what is left to analyse is mostly blocks that stayed.
    static constexpr double leastAnalysisShare = 0.25;
    // The analysis of a fresh picture of which `changedShare` (0...1) of the blocks changed.
    static Analysis freshAnalysis(double changedShare);
    // While the session takes longer than this share of the frame interval for a fresh picture
    // analysed the quick way, the CPU can't keep the stream's rate: fresh pictures get the fastest
    // analysis, and one in every probeSpacing seconds the quick one again, to see whether it fits
    // once more, which it does below the second share. Meanwhile a picture is asked for only when
    // the session is free (onWanted).
    static constexpr double hurriedShare = 0.6;
    static constexpr int judgedAfter = 8;  // quick pictures, smoothed, before the first judgement
    static constexpr double unhurriedShare = 0.45;
    static constexpr double probeSpacing = 2.0;
    // While even the fastest analysis takes longer than smallShare of the frame interval for an
    // H.264 picture of at least smallFrom pixels (the CPU can't keep the rate at all), pictures in
    // motion go to a second session at smallScale of the size each way (1280 × 720 of
    // 2048 × 1152), which the viewer scales up: on two cores about half the time to encode and
    // decode, for a blurrier picture while it moves. The first picture of a burst, refinements and
    // key frames stay at the full size; the smaller pictures end once their time, counted as the
    // full size's, fits under hurriedShare. x265's time per picture hardly follows its size at
    // these sizes (a 1280 × 720 picture took 87 % of a 2048 × 1152 one), so HEVC keeps its size.
    static constexpr double smallShare = 0.9;
    static constexpr double smallScale = 0.625;
    static constexpr std::int64_t smallFrom = 1280 * 720;
    // The size of the smaller pictures of a stream of this size (even, as 4:2:0 wants, and of the
    // same shape within a pixel); none for a picture below smallFrom.
    static std::optional<std::pair<int, int>> smallSize(int width, int height);
    // The share of 16 × 16 blocks of the first plane that differ between two pictures; 1 when they
    // can't be compared (none before, another size or format).
    static double changedShare(const PixelBuffer& before, const PixelBuffer& after);

    // The bit rate for a size, frame rate, quality word and optional ceiling (stated for 60 fps).
    static std::int64_t startingBitrate(int width, int height, int fps, std::string_view quality,
                                        std::optional<std::int64_t> ceiling);

private:
    VideoEncoder(int width, int height, Codec codec, std::shared_ptr<Executor> timers);

    // What every session of this encoder is told before it opens, at `bitrate`.
    struct SessionSettings {
        int fps = 60;
        std::string quality;
        int qpCap = 35;
        int burstDivisor = 3;
    };
    static bool setUp(EncoderBackend& session, const SessionSettings& settings, std::int64_t bitrate,
                      bool* qpSet = nullptr);

    double now() const;
    // `isNew`: the submission was the first of its picture's change, not a repeat; `analysis` and
    // `submittedAt`: how and when it was handed to the session.
    void handleOutput(EncoderBackend::Output output, bool forced, std::uint64_t seq, bool isNew,
                      Analysis analysis, double submittedAt, bool small);
    // With `lock_` held: the session took `seconds` for a fresh picture analysed the quick way.
    void learnQuickTime(double seconds);
    // With `lock_` held: the session took `seconds` for a fresh picture analysed the fastest way,
    // on the smaller session or not.
    void learnLeastTime(double seconds, bool small);
    // Opens the smaller session on the timers queue.
    void openSmall();
    // `small`: for the smaller session; a fresh picture's session is chosen here instead.
    void submit(PixelBuffer picture, bool fresh, bool small);
    // The share of this encoder's pixels that a picture of this size has.
    double pixelShare(int width, int height) const;
    void deliver(EncoderBackend::Sample sample);
    bool countError(int status);  // true when it failed the encoder
    void fail(const std::string& message);
    void armRefinement(std::uint64_t seq);
    void refine(std::uint64_t seq);
    void retryKeyFrame();
    void submitAgain(PixelBuffer picture, bool small = false) { submit(std::move(picture), false, small); }
    void askIfFree();
    // With `lock_` held.
    void setAnalysis(Analysis analysis, bool small = false);

    const int width_;
    const int height_;
    const Codec codec_;
    std::unique_ptr<EncoderBackend> session_;
    SessionSettings settings_;
    EncoderBackendFactory makeSmallBackend_;
    bool lowLatency_ = true;

    std::mutex lock_;  // guards everything from inFlight_ to produced_
    int inFlight_ = 0;
    bool forceKey_ = true;  // so the first frame is always a key frame
    PixelBuffer lastBuffer_;
    PixelBuffer pending_;
    std::int64_t lastPTS_ = 0;  // microseconds of the encoder's clock
    double lastKeyAt_ = 0;
    bool keyRetry_ = false;
    int refinesLeft_ = 0;
    std::uint64_t changeSeq_ = 0;
    std::uint64_t submittedSeq_ = 0;     // the newest change handed to the session
    int newInside_ = 0;                  // submissions inside that were the first of their change
    std::optional<double> lastFreshAt_;  // when the last fresh picture came
    double freshGap_ = 0;                // between the last two fresh pictures; 0 before the second
    double earlierGap_ = 0;              // the gap before that one
    Analysis analysis_ = Analysis::own;  // as the session was last told
    double frameInterval_ = 1.0 / 60;    // of the stream's rate
    double quickSeconds_ = 0;            // what the quick analysis took lately; 0 before any
    int quickSamples_ = 0;               // quick pictures timed since the last hurried spell
    bool hurried_ = false;               // fresh pictures get the fastest analysis
    double lastQuickAt_ = 0;             // when a fresh picture was last analysed the quick way
    double lastOutputAt_ = 0;
    // The smaller session, set once on the timers queue and kept to the end, its size, analysis
    // and budget place.
    std::unique_ptr<EncoderBackend> small_;
    int smallWidth_ = 0;
    int smallHeight_ = 0;
    Analysis smallAnalysis_ = Analysis::own;
    std::shared_ptr<EncoderBudget> smallPlace_;
    // The same session for adaptBitrate, which may run with `lock_` held; the size is set before.
    std::atomic<EncoderBackend*> smallPublished_{nullptr};
    bool smallOpening_ = false;  // asked for on the timers queue, or tried already
    bool shrunk_ = false;        // pictures in motion go to the smaller session
    bool onSmall_ = false;       // the session the last submission went to
    bool pendingSmall_ = false;  // the session the held picture is for
    // Outputs taken from a session but not yet delivered: a switch of sessions waits for them,
    // so that the viewer gets every frame of one before the key frame of the other.
    int delivering_ = 0;
    double leastSeconds_ = 0;  // what the fastest analysis took lately, as at the full size
    int leastSamples_ = 0;
    // Environment budget and weight, for the smaller session's place.
    std::shared_ptr<EncoderBudget> sharedBudget_;
    std::shared_ptr<Executor> timers_;
    // The place this encoder holds, given back after its session is released.
    std::shared_ptr<EncoderBudget> budget_;
    std::shared_ptr<LogShare> log_;
    int picturesInside_ = 2;
    int atOnce_ = 1;  // pictures the session works on at once
    bool failed_ = false;
    int errorsInARow_ = 0;
    double lastProgressAt_ = 0;
    bool produced_ = false;

    std::int64_t bitrate_ = 0;
    int burstDivisor_ = 3;
    int qpCap_ = 35;

    std::mutex rateLock_;  // guards linkBitrate_, rateChangedAt_, outTimes_
    std::int64_t linkBitrate_ = 0;
    double rateChangedAt_ = 0;
    std::deque<double> outTimes_;
};

}  // namespace Pravio
