#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "shared/base/Bytes.h"

namespace Pravio {

// The flow control of one client's send path: it counts the bytes the link has not taken yet,
// estimates from answered pings ("probes") how much the client has really received, its smallest
// round trip and its delivery rate, and from these decides whether a stream may hand its encoder
// another picture, wakes the streams that had to wait, and suggests a bit rate.
//
// It does no input or output of its own: the owner frames and sends the messages, times the
// recheck and gives every call the time (seconds on a clock that never jumps, never 0). Every
// operation may be called from any thread; the state is guarded by one lock, and what a call hands
// back to be resumed must be called by the owner after it returned, outside that lock.
class SendPath {
public:
    using Resume = std::function<void()>;
    using Resumes = std::vector<Resume>;

    // One ping whose pong has not come back.
    struct Probe {
        std::uint64_t seq = 0;
        double at = 0;          // seconds when it was queued
        std::int64_t sent = 0;  // sentTotal just after the ping itself was counted
    };

    // What the owner does after an ask that was not let through: the window is closed, so a
    // probe behind the newest bytes tells when they arrived, and a recheck after recheckDelay
    // frees the streams should no pong ever come.
    struct Answer {
        bool proceed = false;
        bool probe = false;
        bool armRecheck = false;
    };

    // How much a peer may make us hold: a pong is not sent while more than this is in flight, and a
    // session whose unsent bytes pass the second limit is closed.
    static constexpr std::int64_t pongLimit = 4 * 1024 * 1024;
    static constexpr std::int64_t unsentLimit = 64 * 1024 * 1024;
    // Past this many bytes in flight an encoded frame is dropped, unless it is a key frame.
    static constexpr std::int64_t dropLimit = 8 * 1024 * 1024;
    static constexpr std::size_t maxProbes = 256;
    static constexpr std::int64_t initialLowWater = 160000;
    // Past the stale age of a measurement, so the recheck finds the window open again.
    static constexpr std::chrono::milliseconds recheckDelay{5100};

    SendPath() = default;
    SendPath(const SendPath&) = delete;
    SendPath& operator=(const SendPath&) = delete;

    // The link is there: streams that asked before may go on once the window lets them.
    Resumes linked(double now);
    // The session has ended: the waiting streams are dropped without a call (the owner lets the
    // returned callbacks go), and nothing is let through or waits from then on.
    Resumes end();

    // Counts a message of `count` bytes that is about to be handed to the link, and its probe
    // number when it is a ping. False when it would leave more than unsentLimit bytes unsent: then
    // nothing is counted and the owner closes the session.
    bool queue(std::int64_t count, std::optional<std::uint64_t> probe, double now);
    // The link has taken `count` bytes (or failed to).
    Resumes taken(std::int64_t count, double now);
    // The number of the next ping, or none while a client that never answered is limited to one
    // ping every two seconds after its first thirty.
    std::optional<std::uint64_t> nextProbe(double now);
    // A pong's body: it answers an outstanding probe when it is that probe's 8-byte number.
    Resumes pong(ByteView body, double now);

    // Whether `stream` may go on now with at most `limit` bytes in flight; when not, `resume` is
    // kept (replacing the stream's older one, which is dropped uncalled) until it is handed back.
    Answer mayProceed(std::uint16_t stream, std::int64_t limit, Resume resume, double now);
    // The owner's timed recheck has come.
    Resumes recheck(double now);

    std::optional<std::int64_t> suggestedBitrate(double now);
    std::int64_t bytesInFlight();
    // Whether an encoded frame goes out now: a key frame always, any other up to dropLimit bytes
    // in flight.
    bool takesFrame(bool isKey);

    // The delivery window for a smallest round trip (seconds, infinite before any) and a delivery
    // rate (bytes per second), never below 32768 bytes.
    static std::int64_t deliveryWindow(double rttMin, double deliveryRate);

    // A copy of the state, for tests.
    struct State {
        std::int64_t bytesInFlight = 0;
        std::int64_t sentTotal = 0;
        std::vector<Probe> probes;
        std::uint64_t probeSeq = 0;
        bool answersPing = false;
        std::int64_t delivered = 0;
        double deliveryRate = 0;
        double rateFromAt = 0;
        std::int64_t rateFromDelivered = 0;
        double rttMin = 0;
        std::int64_t lowWater = 0;
        std::size_t waiting = 0;
        bool recheckArmed = false;
    };
    State state();

private:
    struct RateFrom {
        double at = 0;  // 0: no measurement has started
        std::int64_t delivered = 0;
    };

    // Under lock_.
    bool windowOpen(double now) const;
    bool measurementStale(double now) const;
    Resumes takeReadyWaiters(double now);

    std::mutex lock_;
    // Everything below is guarded by lock_.
    std::int64_t bytesInFlight_ = 0;
    std::int64_t sentTotal_ = 0;
    std::vector<Probe> probes_;
    std::uint64_t probeSeq_ = 0;
    double lastProbeAt_ = 0;
    std::int64_t probesUnanswered_ = 0;
    bool answersPing_ = false;
    std::int64_t delivered_ = 0;
    double deliveryRate_ = 0;
    RateFrom rateFrom_;
    double quietSince_ = 0;  // when the last outstanding probe was answered
    double rttMin_ = std::numeric_limits<double>::infinity();
    double clientBehindAt_ = 0;
    std::map<std::uint16_t, Resume> waiting_;
    bool recheckArmed_ = false;
    std::map<std::uint16_t, double> streamsAsking_;
    std::int64_t lowWater_ = initialLowWater;
    bool ended_ = false;
    // Whether the link is there to send on; until then a stream is held, not let through.
    bool linked_ = false;
};

}  // namespace Pravio
