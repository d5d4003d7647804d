/*
 * Runs real sessions over TLS connections to a listening server and checks what reaches the
 * clients. The first test has a synthetic desktop captured and encoded by a pipeline that starts
 * with the client's greeting, then cuts the connection in mid-message to see session and stream
 * end. The second puts a plain frame producer behind each of two sessions, one client reading and
 * one not, and compares their progress. Work is spread over the host's main queue, a client queue,
 * producer threads and the test thread, so what they share is atomic, locked or read on its own
 * queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "host/service/ServerTestSupport.h"
#include "host/stream/StreamPipeline.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticSourceFactory.h"
#include "shared/base/ThreadPool.h"
#include "shared/wire/VideoConfig.h"
#include "support/TestIdentity.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::ServerRig;

const std::string greeting = R"({"name":"Viewer","platform":"linux","protocol":2})";

// A dialed connection and what reads from it. The sink is null for a client that is to stall, and
// the link is null when dialing failed.
struct Client {
    std::shared_ptr<TCPLink> link;
    std::unique_ptr<Testing::MessageSink> sink;
};

// Dials with a fresh identity and waits at most five seconds. With `reads` false no sink is
// attached, so nothing here takes bytes off the link and the host's writes back up.
Client connect(ServerRig& rig, SerialQueue& queue, bool reads = true) {
    auto dialed = Testing::dialAndWait(
        queue, rig.endpoint(), TCPLink::tlsOptions(Testing::makeTestIdentity(), std::nullopt, false, {}), 5s);
    Client client{dialed.link, nullptr};
    if (dialed.link && reads) {
        client.sink = std::make_unique<Testing::MessageSink>(queue, dialed.link, maxVideoFrameBody);
    }
    // A failed dial comes back as a client with a null link, so callers assert on the link before
    // they send.
    return client;
}

// The host's part, as the host controller plays it: a greeting pairs at once, and the first
// greeting starts one synthetic display stream; a session that ends takes its streams with it.
struct StreamingHost {
    std::shared_ptr<SyntheticHost> desktop = SyntheticHost::make();
    std::shared_ptr<StreamPipeline> pipeline;                              // main queue, the newest
    std::map<ClientSession::ID, std::shared_ptr<StreamPipeline>> streams;  // main queue, by session

    explicit StreamingHost(ServerRig& rig) {
        // This replaces the recording host's default handler, which stored the greeting, so
        // setHello has to be called here as well. The main queue is captured by value because the
        // handler runs long after the constructor has returned.
        rig.host->onHello = [this, main = rig.main](const std::shared_ptr<ClientSession>& session,
                                                    const Greeting& greeting) {
            session->setHello(greeting);
            session->setPaired(true);
            session->setCodec(Codec::h264);
            pipeline =
                StreamPipeline::make(3, session, {.source = Source::ofDisplay(1), .fps = 30},
                                     {.main = main,
                                      .global = globalQueue(),
                                      .desktop = std::make_shared<SyntheticSourceFactory>(main, desktop),
                                      .encoder = {}});
            // Kept under the session's ID so that onGone can end the stream of the session that
            // left, even if a later greeting has made `pipeline` point to another one.
            streams[session->id] = pipeline;
            pipeline->startCapture({.source = pipeline->source(), .rect = {0, 0, 640, 360}, .scale = 1},
                                   pipeline->fps());
        };
        rig.host->onGone = [this](const std::shared_ptr<ClientSession>& session) {
            if (const auto found = streams.find(session->id); found != streams.end()) {
                // The pipeline is ended before the map lets go of it. `pipeline` still refers to
                // the newest one afterwards, which lets a test ask whether it has ended.
                found->second->end("closed", false);
                streams.erase(found);
            }
        };
    }
};

TEST(SessionStreams, ThePipelineSendsVideoThroughTheRealSessionAndEndsWithIt) {
    ServerRig::Options options;
    options.web = false;
    ServerRig rig(options);
    StreamingHost streaming(rig);
    ASSERT_EQ(rig.listen(0), "ready");
    SerialQueue clientQueue("client");
    auto client = connect(rig, clientQueue);
    ASSERT_TRUE(client.link);
    client.link->send(frame(MessageType::greet, 0, false, asBytes(greeting)));

    std::vector<Testing::Received> video;
    int pings = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Stops at four video messages or after 20 seconds. Each pop waits at most one second, so the
    // deadline is looked at even when nothing arrives, and messages of other types are dropped.
    while (video.size() < 4 && std::chrono::steady_clock::now() < deadline) {
        auto message = client.sink->messages->pop(1s);
        if (!message) {
            continue;
        }
        const auto type = static_cast<MessageType>(message->header.rawType);
        if (type == MessageType::ping) {
            ++pings;
            // The answer carries the probe's own body back unchanged.
            client.link->send(frame(MessageType::pong, 0, false, message->body));
        } else if (type == MessageType::videoConfig || type == MessageType::videoFrame) {
            video.push_back(std::move(*message));
        }
    }
    ASSERT_GE(video.size(), 4u);
    // Order matters here: a decoder needs the configuration before the first frame, and that frame
    // has to be a keyframe because there is no earlier picture to build on.
    EXPECT_EQ(video[0].header.rawType, code(MessageType::videoConfig));
    const auto config = VideoConfig::decode(video[0].body);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->codec, Codec::h264);
    EXPECT_EQ(video[1].header.rawType, code(MessageType::videoFrame));
    EXPECT_TRUE(video[1].header.isKeyframe());
    // The number StreamingHost gave to StreamPipeline::make.
    EXPECT_EQ(video[1].header.stream, 3);
    // If the configuration comes once, four video messages are that and three frames. The probe
    // behind the last frame may still be unread when the loop ends, so the check asks for one
    // probe and not for one per frame.
    EXPECT_GE(pings, 1) << "every frame is followed by a probe";

    // The client vanishes in the middle of a message: the session ends once and its stream too.
    Bytes half = frame(MessageType::input, 3, false, Bytes(1000, 'x'));
    // The header still announces a body of 1000 bytes, but only 300 of them follow, so the session
    // is left waiting for 700 that never come.
    half.resize(headerSize + 300);
    client.link->send(half);
    client.link->close();
    ASSERT_TRUE(rig.host->waitFor("gone"));
    // waitFor returns at the first report, so a second one is given time to arrive before the
    // count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rig.host->count("gone"), 1);
    // The host records "gone" before it calls onGone, so the report alone does not prove that the
    // stream has ended. Pipelines belong to the main queue, and a task run there comes after the
    // handler that ended this one.
    Testing::runOn(*rig.main, [&] {
        ASSERT_TRUE(streaming.pipeline);
        EXPECT_TRUE(streaming.pipeline->ended());
    });
}

// Follows the rules the encoder follows: it asks before every frame, waits to be resumed when
// told no, and sends a probe behind every frame.
class Producer {
public:
    // The thread starts inside the initializer list and uses the other members at once. Members
    // are initialized in the order of their declaration, so `thread_` has to stay the last one.
    Producer(std::shared_ptr<ClientSession> session, std::size_t frameSize)
        : session_(std::move(session)), frameSize_(frameSize), thread_([this] { run(); }) {}
    // Joins before any member is destroyed. The notification cuts a wait short; should it fall
    // just before the wait begins, the 50 ms limit there still lets the thread see `stop_`.
    ~Producer() {
        stop_ = true;
        wakeup_->changed.notify_all();
        thread_.join();
    }
    int sent() const { return sent_; }
    std::int64_t mostInFlight() const { return mostInFlight_; }
    std::chrono::steady_clock::time_point lastSent() const { return lastSent_.load(); }

private:
    // Shared with the resume callbacks, which may outlive the producer inside the session.
    struct Wakeup {
        std::mutex mutex;
        std::condition_variable changed;
        // A count and not a flag, so that a waiter can tell a new resume from one it has already
        // seen.
        int resumes = 0;
    };

    void run() {
        // The header is taken off so that the whole message comes to `frameSize_` bytes. The size
        // must not be below headerSize, or the unsigned subtraction wraps around.
        const Bytes body(frameSize_ - headerSize, 0x42);
        while (!stop_) {
            int seen = 0;
            {
                // The count is read before asking. If it is 4 here and the resume comes between
                // the refusal and the wait, it is already 5 when the wait checks it, and the wait
                // returns at once instead of missing the wakeup.
                std::lock_guard lock(wakeup_->mutex);
                seen = wakeup_->resumes;
            }
            const bool go = session_->mayProceed(1, 320000, [wakeup = wakeup_] {
                std::lock_guard lock(wakeup->mutex);
                ++wakeup->resumes;
                wakeup->changed.notify_all();
            });
            if (!go) {
                std::unique_lock lock(wakeup_->mutex);
                // The limit makes the producer ask again after 50 ms even if no resume has come.
                // The loop goes back to mayProceed in either case, so a wakeup alone never sends a
                // frame.
                wakeup_->changed.wait_for(lock, 50ms,
                                          [&] { return wakeup_->resumes != seen || stop_.load(); });
                continue;
            }
            session_->send(frame(MessageType::videoFrame, 1, false, body));
            session_->sendProbe();
            // Sampled right after the frame and its probe were handed over, when this producer has
            // just added the most. Only this thread writes the maximum, so the separate load and
            // store lose nothing.
            mostInFlight_ = std::max<std::int64_t>(mostInFlight_, session_->bytesInFlight());
            ++sent_;
            lastSent_ = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(2ms);
        }
    }

    std::shared_ptr<ClientSession> session_;
    std::size_t frameSize_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::atomic<std::int64_t> mostInFlight_{0};
    std::atomic<std::chrono::steady_clock::time_point> lastSent_{};
    std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();
    std::thread thread_;
};

TEST(SessionStreams, AClientThatStopsReadingHoldsOnlyItsWindowWhileOthersKeepReceiving) {
    ServerRig::Options options;
    options.web = false;
    ServerRig rig(options);
    rig.host->onHello = [](const std::shared_ptr<ClientSession>& session, const Greeting& greeting) {
        session->setHello(greeting);
        session->setPaired(true);
    };
    ASSERT_EQ(rig.listen(0), "ready");
    SerialQueue clientQueue("clients");
    auto stalled = connect(rig, clientQueue, false);
    auto reading = connect(rig, clientQueue);
    ASSERT_TRUE(stalled.link && reading.link);
    // The first session popped is taken for the stalled client, so the clients must be dialed and
    // the sessions popped in the same order.
    auto stalledSession = rig.sessions->pop();
    auto readingSession = rig.sessions->pop();
    ASSERT_TRUE(stalledSession && readingSession);

    // The reading client answers every probe.
    std::atomic<int> frames{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // The short timeout lets the thread notice `stop` when no messages come.
            auto message = reading.sink->messages->pop(100ms);
            if (!message) {
                continue;
            }
            if (message->header.rawType == code(MessageType::ping)) {
                reading.link->send(frame(MessageType::pong, 0, false, message->body));
            } else if (message->header.rawType == code(MessageType::videoFrame)) {
                ++frames;
            }
        }
    });

    constexpr std::size_t frameSize = 200000;
    {
        // The block ends both producers, joining their threads, while the reader still runs and
        // both links are open.
        Producer toStalled(*stalledSession, frameSize);
        Producer toReading(*readingSession, frameSize);
        // Wait until the stalled client's buffers are full and its producer is held back.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // (Held back only once it has sent something: before its first frame there is no last one.)
        const auto heldBack = [&] {
            return toStalled.sent() > 0 && std::chrono::steady_clock::now() - toStalled.lastSent() >= 1s;
        };
        while (std::chrono::steady_clock::now() < deadline && !heldBack()) {
            std::this_thread::sleep_for(50ms);
        }
        // The loop also ends at the deadline, so the condition is checked once more to tell the
        // two apart.
        ASSERT_TRUE(heldBack()) << "never held back";
        const int before = frames;
        std::this_thread::sleep_for(1s);
        // Only the frames of this one second count, not those that came before the stall. Fifty of
        // them are about 10 MB, while the producer's 2 ms pause allows at most about 500.
        const int during = frames - before;
        EXPECT_GE(during, 50) << "the reading client kept receiving while the other was stuck";
        // What the host holds for the stuck client: the byte limit plus the frame that crossed it.
        EXPECT_LE(toStalled.mostInFlight(), 320000 + static_cast<std::int64_t>(frameSize) + 4096);
        // The limit comes to 320000 + 200000 + 4096 = 524096 bytes. The maximum above is sampled
        // only after a send; this looks at the session while its producer is held back.
        EXPECT_LE((*stalledSession)->bytesInFlight(), 320000 + static_cast<std::int64_t>(frameSize) + 4096);
    }
    stop = true;
    reader.join();
    stalled.link->close();
    reading.link->close();
    EXPECT_TRUE(rig.host->waitFor("gone", 2));
}

}  // namespace
}  // namespace Pravio
