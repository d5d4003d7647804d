#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "host/stream/StreamPipeline.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticSourceFactory.h"
#include "shared/wire/Header.h"
#include "shared/wire/MessageType.h"
#include "shared/wire/Protocol.h"
#include "support/ManualExecutor.h"
#include "support/OnMarkedMain.h"
#include "support/host/FakeEncoderBackend.h"
#include "support/host/SyntheticTestSupport.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::FakeEncoderSession;
using Size = StreamPipeline::PixelSize;
using Rect = StreamPipeline::Rect;

struct PictureSizeCase {
    Rect rect;
    double scale;
    std::optional<std::int64_t> resolution;
    std::optional<Area> viewport;
    Size expected;
};

TEST(StreamPipelinePictureSize, FollowsResolutionViewportAndLimits) {
    const PictureSizeCase cases[] = {
        {{0, 0, 1000, 500}, 2, {}, Area{500, 250}, {1000, 500}},
        {{0, 0, 1000, 500}, 2, {}, {}, {2000, 1000}},
        {{0, 0, 1000, 500}, 2, {}, Area{500, 250, 1}, {500, 250}},
        {{0, 0, 1000, 500}, 2, {}, Area{0.5, 250}, {2000, 1000}},  // a viewport under 1 pt is none
        {{0, 0, 1440, 900}, 2, 720, {}, {1152, 720}},
        {{0, 0, 1440, 900}, 2, 720, Area{100, 100}, {1152, 720}},  // the resolution wins over the viewport
        {{0, 0, 1440, 900}, 2, 5000, {}, {2880, 1800}},            // never above the display's scale
        {{0, 0, 5000, 100}, 2, {}, {}, {4096, 80}},
        {{0, 0, 10000, 10}, 1, {}, {}, {64000, 64}},  // the 64-pixel floor wins over the cap
        {{0, 0, 0.5, 300}, 2, {}, {}, {64, 64}},
        {{0, 0, 333.3, 201}, 1, {}, {}, {332, 200}},  // rounded down to even
        {{0, 0, 20, 20}, 1, {}, {}, {64, 64}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StreamPipeline::pictureSize(c.rect, c.scale, c.resolution, c.viewport), c.expected)
            << c.rect.width << "×" << c.rect.height << " @" << c.scale;
    }
}

// The session as the pipeline sees it: it records every message and answers as told.
class FakeSession final : public PipelineSession {
public:
    struct Message {
        MessageType type;
        std::uint16_t stream;
        bool key;
        Bytes body;
        nlohmann::json json() const { return nlohmann::json::parse(asText(body)); }
    };

    void send(Bytes message) override {
        const auto header = Header::decode(message);
        ASSERT_TRUE(header);
        std::lock_guard lock(mutex);
        messages.push_back({static_cast<MessageType>(header->rawType), header->stream, header->isKeyframe(),
                            Bytes(message.begin() + headerSize, message.end())});
    }
    bool takesFrame(bool isKey) override { return isKey || !congested; }
    void sendProbe() override { ++probes; }
    std::optional<std::int64_t> suggestedBitrate() override { return suggestion; }
    bool mayProceed(std::uint16_t stream, std::int64_t limit, std::function<void()> resume) override {
        asked.emplace_back(stream, limit);
        if (!proceed) {
            waiting = std::move(resume);
        }
        return proceed;
    }
    Codec codec() const override { return Codec::h264; }

    std::vector<Message> of(MessageType type) const {
        std::lock_guard lock(mutex);
        std::vector<Message> found;
        for (const auto& m : messages) {
            if (m.type == type) {
                found.push_back(m);
            }
        }
        return found;
    }

    mutable std::mutex mutex;  // the real encoder sends from its own thread
    std::vector<Message> messages;
    std::atomic<bool> congested = false;  // the send path takes key frames only
    int probes = 0;
    std::optional<std::int64_t> suggestion;
    bool proceed = true;
    std::vector<std::pair<std::uint16_t, std::int64_t>> asked;
    std::function<void()> waiting;
};

// A source that starts and stops when the test says so.
class FakeSource final : public FrameSource {
public:
    void start(Completion done) override { completion = std::move(done); }
    void stop() override { ++stops; }
    void updateCrop(ScreenRect crop) override { crops.push_back(crop); }
    void askForPicture() override { ++asks; }
    Completion completion;
    std::atomic<int> asks = 0;
    int stops = 0;
    std::vector<ScreenRect> crops;
};

// Hands out the test's source and remembers what each start asked for.
class FakeDesktop final : public FrameSourceFactory {
public:
    struct Request {
        Source source;
        int fps = 0;
        Size size;
    };
    std::shared_ptr<FrameSource> makeFrameSource(const CaptureTarget& target, int fps, int width,
                                                 int height) override {
        requests.push_back({target.source, fps, {width, height}});
        return next;
    }
    std::shared_ptr<FrameSource> next;
    std::vector<Request> requests;
};

class StreamPipelineTest : public ::testing::Test {
protected:
    std::shared_ptr<StreamPipeline> make(OpenStream open = {.source = Source::ofDisplay(1)},
                                         std::shared_ptr<EncoderBudget> budget = nullptr) {
        auto pipeline = StreamPipeline::make(
            7, session, open,
            {.main = main,
             .global = global,
             .desktop = desktop,
             .encoder = {.makeBackend = fake.factory(), .timers = timers, .budget = std::move(budget)}});
        pipeline->setOnEnded(
            [this](StreamPipeline&, const std::string& reason) { endings.push_back(reason); });
        return pipeline;
    }

    // Starts a 1000 × 500 pt display at scale 1 and lets the source come up. Each start finds the
    // display elsewhere in the layout, so that every start really restarts capture.
    std::shared_ptr<FakeSource> start(StreamPipeline& pipeline, bool complete = true,
                                      std::error_code error = {}) {
        auto source = std::make_shared<FakeSource>();
        desktop->next = source;
        const double x = 1000.0 * static_cast<double>(starts++);
        pipeline.startCapture({.source = pipeline.source(), .rect = {x, 0, 1000.4, 500.5}, .scale = 1}, 60);
        runQueues();  // the encoder opens on the global queue
        if (complete && source->completion) {
            source->completion(error);
            runQueues();
        }
        return source;
    }

    // Runs the main queue and the encoder openings it asks for until both are idle.
    void runQueues() {
        while (main->runPending() + global->runPending() > 0) {
        }
    }

    std::vector<nlohmann::json> states() const {
        std::vector<nlohmann::json> found;
        for (const auto& m : session->of(MessageType::streamState)) {
            EXPECT_EQ(m.stream, 7);
            EXPECT_FALSE(m.key);
            found.push_back(m.json());
        }
        return found;
    }

    static PixelBuffer picture() { return PixelBuffer::make(PixelFormat::bgra, 1000, 500); }

    std::shared_ptr<Testing::ManualExecutor> main = std::make_shared<Testing::ManualExecutor>();
    std::shared_ptr<Testing::ManualExecutor> global = std::make_shared<Testing::ManualExecutor>();
    std::shared_ptr<Testing::ManualExecutor> timers = std::make_shared<Testing::ManualExecutor>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<FakeEncoderSession> fakeRecord = std::make_shared<FakeEncoderSession>();
    FakeEncoderSession& fake = *fakeRecord;
    std::vector<std::string> endings;
    int starts = 0;
};

TEST_F(StreamPipelineTest, OpenRequestSettings) {
    struct Case {
        OpenStream open;
        int fps;
        std::string quality;
        std::optional<std::int64_t> resolution;
        bool fit;
    };
    const Source display = Source::ofDisplay(1);
    const Case cases[] = {
        {{.source = display}, 60, "balanced", {}, false},
        {{.source = display, .fps = 0}, 1, "balanced", {}, false},
        {{.source = display, .fps = 500}, 120, "balanced", {}, false},
        {{.source = display, .fit = true, .quality = "speed"}, 60, "speed", {}, true},
        {{.source = display, .quality = "fastest", .resolution = -5}, 60, "balanced", {}, false},
        {{.source = display, .resolution = 720}, 60, "balanced", 720, false},
        // A peer's huge number means the largest picture there is, and is echoed as that.
        {{.source = display, .resolution = std::numeric_limits<std::int64_t>::max()},
         60,
         "balanced",
         4096,
         false},
        {{.source = display, .resolution = 4097}, 60, "balanced", 4096, false},
    };
    for (const auto& c : cases) {
        auto pipeline = make(c.open);
        EXPECT_EQ(pipeline->fps(), c.fps);
        EXPECT_EQ(pipeline->quality(), c.quality);
        EXPECT_EQ(pipeline->resolution(), c.resolution);
        EXPECT_EQ(pipeline->fit(), c.fit);
        EXPECT_EQ(pipeline->generation(), 0u);
    }
}

TEST_F(StreamPipelineTest, UpdatesChangeOnlyWhatIsPresent) {
    auto pipeline = make({.source = Source::ofDisplay(1), .bitrate = 9000000, .resolution = 720});
    pipeline->applyUpdate({.fps = 500}, 120);
    EXPECT_EQ(pipeline->fps(), 120);
    pipeline->applyUpdate({.fps = 0}, 120);
    EXPECT_EQ(pipeline->fps(), 1);
    pipeline->applyUpdate({.quality = "nonsense"}, 120);
    EXPECT_EQ(pipeline->quality(), "balanced");
    pipeline->applyUpdate({.area = Area{800, 600}}, 120);  // leaves ceiling and resolution alone
    EXPECT_EQ(pipeline->bitrateCeiling(), 9000000);
    EXPECT_EQ(pipeline->resolution(), 720);
    EXPECT_EQ(pipeline->viewport(), (Area{800, 600}));
    pipeline->applyUpdate({.resolution = std::numeric_limits<std::int64_t>::max()}, 120);
    EXPECT_EQ(pipeline->resolution(), 4096);
    pipeline->applyUpdate({.bitrate = 0, .resolution = -5}, 120);
    EXPECT_FALSE(pipeline->bitrateCeiling());
    EXPECT_FALSE(pipeline->resolution());
}

TEST_F(StreamPipelineTest, StartSendsStartingThenLiveAndAsksForAKeyFrame) {
    auto pipeline = make();
    auto source = start(*pipeline, false);
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0], nlohmann::json::parse(R"({"state":"starting"})"));
    EXPECT_EQ(pipeline->pixelSize(), (Size{1000, 500}));
    ASSERT_EQ(desktop->requests.size(), 1u);
    EXPECT_EQ(desktop->requests[0].source, Source::ofDisplay(1));
    EXPECT_EQ(desktop->requests[0].fps, 60);
    EXPECT_EQ(desktop->requests[0].size, (Size{1000, 500}));
    EXPECT_EQ(pipeline->generation(), 1u);
    ASSERT_TRUE(pipeline->encoder());

    // The first picture is the key frame; once live, a key frame is asked for again.
    source->onFrame(picture());
    ASSERT_EQ(fake.submissions.size(), 1u);
    EXPECT_TRUE(fake.submissions[0].forced);
    source->completion({});
    runQueues();
    ASSERT_EQ(states().size(), 2u);
    EXPECT_EQ(states()[1], nlohmann::json::parse(R"({"state":"live","width":1000,"height":500,
        "pointWidth":1000,"pointHeight":501,"fps":60,"quality":"balanced","bitrate":6000000,"resolution":0})"));

    // Its encoded output reaches the session: configuration first, then the key frame.
    fake.answer(0, FakeEncoderSession::keyFrame(1000, 500));
    ASSERT_EQ(session->messages.size(), 4u);
    EXPECT_EQ(session->messages[2].type, MessageType::videoConfig);
    EXPECT_FALSE(session->messages[2].key);
    const auto config = VideoConfig::decode(session->messages[2].body);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->width, 1000);
    EXPECT_EQ(session->messages[3].type, MessageType::videoFrame);
    EXPECT_TRUE(session->messages[3].key);
    EXPECT_EQ(session->messages[3].stream, 7);
    EXPECT_EQ(session->probes, 1);
    // The request made at "live" raised the force flag: the next submission, here the first
    // refinement, is a key frame again.
    timers->advance(300ms);
    EXPECT_TRUE(fake.submissions.back().forced);
}

TEST_F(StreamPipelineTest, RecoveringStartSaysAsleepUntilLive) {
    auto pipeline = make();
    const auto asleep = nlohmann::json::parse(R"({"reason":"asleep","state":"starting"})");
    EXPECT_TRUE(pipeline->beginRecovery());
    EXPECT_FALSE(pipeline->beginRecovery());  // the client is told once
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0], asleep);
    start(*pipeline);
    ASSERT_EQ(states().size(), 3u);
    EXPECT_EQ(states()[1], asleep);
    EXPECT_EQ(states()[2]["state"], "live");
    EXPECT_FALSE(pipeline->recovering());
    EXPECT_TRUE(pipeline->beginRecovery());  // a wait after going live tells it again
}

TEST_F(StreamPipelineTest, CaptureFailures) {
    struct Case {
        int code;
        bool recovers;
        std::string reason;
    };
    const Case cases[] = {
        {StreamPipeline::permissionDeniedError, false, "permission"},
        {5, false, "error"},
        {5, true, "error"},
    };
    for (const auto& c : cases) {
        session->messages.clear();
        endings.clear();
        auto pipeline = make();
        std::vector<std::string> asked;
        pipeline->setRecover([&](StreamPipeline&, const std::string& reason) {
            asked.push_back(reason);
            return c.recovers;
        });
        start(*pipeline, true, std::error_code(c.code, std::generic_category()));
        ASSERT_EQ(asked, std::vector<std::string>{c.reason});
        if (c.recovers) {
            EXPECT_FALSE(pipeline->ended());
            EXPECT_EQ(states().size(), 1u);
            continue;
        }
        EXPECT_EQ(endings, std::vector<std::string>{c.reason});
        EXPECT_EQ(states().back(), (nlohmann::json{{"state", "ended"}, {"reason", c.reason}}));
    }
}

TEST_F(StreamPipelineTest, StopReportsOfAnEarlierStartAreIgnored) {
    auto pipeline = make();
    auto first = start(*pipeline);
    auto second = start(*pipeline);
    EXPECT_EQ(first->stops, 1);
    first->onStopped("windowClosed");
    runQueues();
    EXPECT_FALSE(pipeline->ended());
    second->onStopped("displayRemoved");
    runQueues();
    EXPECT_EQ(endings, std::vector<std::string>{"displayRemoved"});
    EXPECT_EQ(second->stops, 1);
}

// An update restarts capture; one that changes nothing the stream shows keeps what runs: no new
// source, no new encoder, so no new configuration and no key frame.
TEST_F(StreamPipelineTest, ARestartToWhatRunsKeepsTheSourceAndEncoder) {
    struct Case {
        const char* what;
        UpdateStream update;
        bool restarts;
    } cases[] = {
        {"nothing", {}, false},
        {"a viewport at the same picture size", {.area = Area{4000, 2000, 2}}, false},
        {"the rate", {.fps = 30}, true},
        {"the quality", {.quality = "quality"}, true},
        {"the bit-rate ceiling", {.bitrate = 2'000'000}, true},
        {"the picture size", {.area = Area{500, 250, 1}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pipeline = make();
        desktop->next = std::make_shared<FakeSource>();
        const CaptureTarget target{.source = pipeline->source(), .rect = {0, 0, 1000, 500}, .scale = 1};
        pipeline->startCapture(target, 60);
        runQueues();
        const auto encoder = pipeline->encoder();
        const auto requests = desktop->requests.size();
        desktop->next = std::make_shared<FakeSource>();
        pipeline->applyUpdate(c.update, 120);
        pipeline->startCapture(target, 60);
        runQueues();
        EXPECT_EQ(desktop->requests.size(), requests + (c.restarts ? 1 : 0));
        EXPECT_EQ(pipeline->encoder() != encoder, c.restarts);
        pipeline->end("closed", false);
    }
}

// An update that leaves the picture as it is keeps the encoder, yet the viewer hears what holds
// now: a "live" with the settings in force, the one the update changed included.
TEST_F(StreamPipelineTest, AnUnchangedPictureUpdateIsAnsweredWithLive) {
    struct Case {
        const char* what;
        UpdateStream update;
        std::int64_t resolution;  // what the answer reports
    } cases[] = {
        {"a resolution dropped, the viewport giving the same picture", {.resolution = 0}, 0},
        {"nothing at all", {}, 500},
        {"the same area again", {.area = Area{4000, 2000, 2}}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A 500 pt shorter side at 500 px, so the resolution and the viewport ask for one picture.
        auto pipeline =
            make({.source = Source::ofDisplay(1), .area = Area{4000, 2000, 2}, .resolution = 500});
        session->messages.clear();
        const auto source = std::make_shared<FakeSource>();
        desktop->next = source;
        const CaptureTarget target{.source = pipeline->source(), .rect = {0, 0, 1000, 500}, .scale = 1};
        pipeline->startCapture(target, 60);
        runQueues();
        source->completion({});
        runQueues();
        ASSERT_EQ(states().size(), 2u);
        const auto encoder = pipeline->encoder();

        pipeline->applyUpdate(c.update, 120);
        pipeline->startCapture(target, 60);
        runQueues();
        EXPECT_EQ(pipeline->encoder(), encoder);
        ASSERT_EQ(states().size(), 3u);
        const auto answer = states()[2];
        EXPECT_EQ(answer["state"], "live");
        EXPECT_EQ(answer["resolution"], c.resolution);
        EXPECT_EQ(answer["width"], 1000);
        EXPECT_EQ(answer["height"], 500);
        EXPECT_EQ(answer["fps"], 60);
        EXPECT_EQ(answer["bitrate"], encoder->bitrate());

        // A start that no update asked for (a window that moved back, say) says nothing.
        pipeline->startCapture(target, 60);
        runQueues();
        EXPECT_EQ(states().size(), 3u);
        pipeline->end("closed", false);
    }
}

// An update that comes while the start is still under way is answered by that start's "live".
TEST_F(StreamPipelineTest, AnUnchangedPictureUpdateWhileStartingWaitsForTheStartsLive) {
    auto pipeline = make({.source = Source::ofDisplay(1), .area = Area{4000, 2000, 2}, .resolution = 500});
    const auto source = std::make_shared<FakeSource>();
    desktop->next = source;
    const CaptureTarget target{.source = pipeline->source(), .rect = {0, 0, 1000, 500}, .scale = 1};
    pipeline->startCapture(target, 60);
    runQueues();
    pipeline->applyUpdate({.resolution = 0}, 120);
    pipeline->startCapture(target, 60);
    runQueues();
    ASSERT_EQ(states().size(), 1u);  // starting
    source->completion({});
    runQueues();
    ASSERT_EQ(states().size(), 2u);
    EXPECT_EQ(states()[1]["state"], "live");
    EXPECT_EQ(states()[1]["resolution"], 0);
    pipeline->applyUpdate({}, 120);
    pipeline->startCapture(target, 60);
    runQueues();
    ASSERT_EQ(states().size(), 3u);
    EXPECT_EQ(states()[2]["state"], "live");
}

// A window's new frame: within two points in size and in the same place it changes nothing; moved,
// it is taken as shown and the running capture only re-aims; resized, it is taken and the caller
// restarts. Each step starts from where the one before left the stream.
TEST_F(StreamPipelineTest, AWindowsNewFrameIsTakenWhenItMovesOrResizes) {
    using Reframe = StreamPipeline::Reframe;
    auto pipeline = make();
    auto source = start(*pipeline);
    const ScreenRect started{0, 0, 1000.4, 500.5};
    ASSERT_EQ(pipeline->rect(), started);
    struct Case {
        const char* what;
        ScreenRect frame;
        Reframe change;
        ScreenRect shown;
    } cases[] = {
        {"the same frame", started, Reframe::same, started},
        {"under two points larger", {0, 0, 1002, 502}, Reframe::same, started},
        {"moved, a point larger", {30, 40, 1001, 500.5}, Reframe::moved, {30, 40, 1001, 500.5}},
        {"three points wider", {30, 40, 1004, 500.5}, Reframe::resized, {30, 40, 1004, 500.5}},
        {"three points lower", {30, 40, 1004, 497.5}, Reframe::resized, {30, 40, 1004, 497.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pipeline->reframe(c.frame), c.change);
        EXPECT_EQ(pipeline->rect(), c.shown);
    }
    EXPECT_TRUE(source->crops.empty());  // taking a frame re-aims nothing by itself
    pipeline->updateCrop({5, 6, 100, 50});
    EXPECT_EQ(source->crops, (std::vector<ScreenRect>{{5, 6, 100, 50}}));
    pipeline->end("closed", false);
    pipeline->updateCrop({7, 8, 100, 50});  // no capture runs any more
    EXPECT_EQ(source->crops.size(), 1u);
}

TEST_F(StreamPipelineTest, AStartResultOfAnEarlierStartIsIgnored) {
    auto pipeline = make();
    auto first = start(*pipeline, false);
    auto second = start(*pipeline, false);
    ASSERT_TRUE(first->completion && second->completion);
    second->completion({});
    runQueues();
    // The first start's failure arrives after the second start went live: it is no news.
    first->completion(std::make_error_code(std::errc::io_error));
    runQueues();
    EXPECT_FALSE(pipeline->ended());
    EXPECT_TRUE(endings.empty());
    EXPECT_EQ(states().back()["state"], "live");
}

TEST_F(StreamPipelineTest, AFailureReportOfAReplacedEncoderIsIgnored) {
    auto pipeline = make();
    auto source = start(*pipeline);
    const PixelBuffer shown = picture();
    source->onFrame(shown);
    fake.answer(0, FakeEncoderSession::keyFrame());
    const auto first = pipeline->encoder();
    fake.immediateStatuses = {EncoderBackend::invalidSessionError};
    source->onFrame(shown);
    runQueues();
    const auto second = pipeline->encoder();
    ASSERT_NE(second, first);
    ASSERT_EQ(pipeline->encoderReplacements(), 1);
    // The replaced encoder reports failing once more, after its successor took over.
    ASSERT_TRUE(first->onFailed);
    first->onFailed("late");
    runQueues();
    EXPECT_EQ(pipeline->encoder(), second);
    EXPECT_EQ(pipeline->encoderReplacements(), 1);

    // Likewise an encoder of an earlier start, once the stream has restarted.
    auto restarted = start(*pipeline);
    restarted->onFrame(shown);
    const auto afterRestart = pipeline->encoder();
    second->onFailed("late");
    runQueues();
    EXPECT_EQ(pipeline->encoder(), afterRestart);
    EXPECT_EQ(pipeline->encoderReplacements(), 1);
    EXPECT_FALSE(pipeline->ended());
}

// x264 and x265 take tens of milliseconds to open an encoder, a large HEVC one far longer: the
// main queue only asks for one and takes it when it is open.
TEST_F(StreamPipelineTest, TheEncoderOpensOffTheMainQueue) {
    auto pipeline = make();
    desktop->next = std::make_shared<FakeSource>();
    Testing::onMarkedMain([&] {
        pipeline->startCapture({.source = pipeline->source(), .rect = {0, 0, 1000, 500}, .scale = 1}, 60);
    });
    EXPECT_EQ(fake.created, 0);
    EXPECT_FALSE(pipeline->encoder());
    EXPECT_TRUE(desktop->requests.empty()) << "capture starts once its encoder is open";
    runQueues();
    EXPECT_EQ(fake.created, 1);
    EXPECT_TRUE(pipeline->encoder());
    EXPECT_EQ(desktop->requests.size(), 1u);
    EXPECT_EQ(states().back()["state"], "starting");
}

// An encoder for a start the stream has left (restarted or ended meanwhile) is never used: one whose
// turn to open comes after that is not even made, and its place goes back.
TEST_F(StreamPipelineTest, AnEncoderOpenedForALeftStartGoesWithItsPlace) {
    struct Case {
        const char* what;
        bool restart;  // otherwise the stream ends
    } cases[] = {{"restarted while it opened", true}, {"ended while it opened", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto budget = std::make_shared<EncoderBudget>(2);
        auto pipeline = make({.source = Source::ofDisplay(1)}, budget);
        const int createdBefore = fake.created;
        const auto first = std::make_shared<FakeSource>();
        desktop->next = first;
        desktop->requests.clear();
        pipeline->startCapture({.source = pipeline->source(), .rect = {0, 0, 1000, 500}, .scale = 1}, 60);
        main->runPending();
        if (c.restart) {
            pipeline->startCapture({.source = pipeline->source(), .rect = {0, 0, 800, 400}, .scale = 1}, 60);
        } else {
            pipeline->end("closed", true);
        }
        runQueues();
        VideoEncoder::drainRetired();
        EXPECT_EQ(fake.created - createdBefore, c.restart ? 1 : 0) << "an encoder was made for a start left";
        if (c.restart) {
            ASSERT_TRUE(pipeline->encoder());
            EXPECT_EQ(pipeline->encoder()->width(), 800);
            EXPECT_EQ(pipeline->publishedEncoder(), pipeline->encoder());
            ASSERT_EQ(desktop->requests.size(), 1u) << "one capture, for the newer start";
            EXPECT_EQ(desktop->requests[0].size, (Size{800, 400}));
            EXPECT_EQ(budget->taken(), 1);
            pipeline->end("closed", false);
            runQueues();
        } else {
            EXPECT_FALSE(pipeline->encoder());
            EXPECT_TRUE(desktop->requests.empty());
            EXPECT_EQ(budget->taken(), 0);
        }
        pipeline.reset();
        VideoEncoder::drainRetired();
        EXPECT_EQ(budget->taken(), 0);
    }
}

// A start asked for again while its encoder opens is the same start.
TEST_F(StreamPipelineTest, TheSameStartAskedAgainWhileItsEncoderOpensIsOne) {
    auto pipeline = make();
    desktop->next = std::make_shared<FakeSource>();
    const CaptureTarget target{.source = pipeline->source(), .rect = {0, 0, 1000, 500}, .scale = 1};
    pipeline->startCapture(target, 60);
    pipeline->startCapture(target, 60);
    runQueues();
    EXPECT_EQ(fake.created, 1);
    EXPECT_EQ(pipeline->generation(), 1u);
    EXPECT_EQ(desktop->requests.size(), 1u);
}

TEST_F(StreamPipelineTest, EndHappensOnce) {
    auto pipeline = make();
    start(*pipeline);
    pipeline->end("closed", true);
    pipeline->end("closed", true);
    EXPECT_EQ(endings.size(), 1u);
    EXPECT_EQ(session->of(MessageType::streamState).size(), 3u);
    EXPECT_FALSE(pipeline->encoder());
    EXPECT_FALSE(pipeline->publishedEncoder());
}

TEST_F(StreamPipelineTest, NoSessionOrNoEncoderEndsWithError) {
    auto pipeline = make();
    fake.refuseCreation = true;
    start(*pipeline);
    EXPECT_EQ(endings, std::vector<std::string>{"error"});
    EXPECT_EQ(states().back()["reason"], "error");

    fake.refuseCreation = false;
    endings.clear();
    auto orphan = make();
    session->messages.clear();
    session.reset();
    start(*orphan);
    EXPECT_EQ(endings, std::vector<std::string>{"error"});
}

TEST_F(StreamPipelineTest, PictureTooLargeForTheLibraryEndsWithError) {
    auto pipeline = StreamPipeline::make(7, session, {.source = Source::ofDisplay(1)},
                                         {.main = main, .global = global, .desktop = desktop, .encoder = {}});
    pipeline->setOnEnded([this](StreamPipeline&, const std::string& reason) { endings.push_back(reason); });
    desktop->next = std::make_shared<FakeSource>();
    pipeline->startCapture({.source = pipeline->source(), .rect = {0, 0, 10000, 10}, .scale = 1}, 60);
    runQueues();
    EXPECT_EQ(pipeline->pixelSize(), (Size{64000, 64}));
    EXPECT_EQ(endings, std::vector<std::string>{"error"});
    EXPECT_TRUE(session->of(MessageType::videoConfig).empty());
}

TEST_F(StreamPipelineTest, CongestionDropsDeltaFramesAndAsksForAKeyFrame) {
    auto pipeline = make();
    auto source = start(*pipeline);
    source->onFrame(picture());
    fake.answer(0, FakeEncoderSession::keyFrame());
    timers->advance(1s);  // the key request made at "live" and the refinements go out
    while (fake.submissions.size() > 1) {
        fake.submissions.pop_back();
    }

    session->congested = true;
    source->onFrame(picture());
    fake.answer(1, FakeEncoderSession::deltaFrame());
    EXPECT_TRUE(session->of(MessageType::videoFrame).size() == 1u);  // only the first key frame
    // The force flag is up at once: the next picture is a key frame.
    source->onFrame(picture());
    ASSERT_EQ(fake.submissions.size(), 3u);
    EXPECT_TRUE(fake.submissions[2].forced);
    // A key frame goes out all the same.
    fake.answer(2, FakeEncoderSession::keyFrame());
    EXPECT_EQ(session->of(MessageType::videoFrame).size(), 2u);
    EXPECT_TRUE(session->of(MessageType::videoFrame).back().key);
    // And a request follows 0.25 s after the drop.
    timers->advance(1s);
    const std::size_t before = fake.submissions.size();
    global->advance(249ms);
    EXPECT_EQ(fake.submissions.size(), before);
    global->advance(1ms);
    timers->advance(1s);
    ASSERT_GT(fake.submissions.size(), before);
    EXPECT_TRUE(fake.submissions[before].forced);
}

TEST_F(StreamPipelineTest, SendPermissionUsesTheSessionWindow) {
    struct Case {
        OpenStream open;
        std::int64_t limit;
    };
    // 1000 × 500 at 60: "balanced" floors at 6000000; "quality" at 10000000; a ceiling can't raise it.
    const Case cases[] = {
        {{.source = Source::ofDisplay(1)}, 320000},
        {{.source = Source::ofDisplay(1), .fps = 120, .quality = "quality"}, 13200000 / 32},
    };
    for (const auto& c : cases) {
        session->asked.clear();
        auto pipeline = make(c.open);
        auto source = start(*pipeline);
        source->onFrame(picture());
        ASSERT_EQ(session->asked.size(), 1u);
        EXPECT_EQ(session->asked[0], (std::pair<std::uint16_t, std::int64_t>{7, c.limit}));
    }
}

TEST_F(StreamPipelineTest, HeldPictureGoesOutWhenTheSessionResumes) {
    auto pipeline = make();
    auto source = start(*pipeline);
    session->proceed = false;
    source->onFrame(picture());
    EXPECT_TRUE(fake.submissions.empty());
    ASSERT_TRUE(session->waiting);
    session->proceed = true;
    session->waiting();
    ASSERT_EQ(fake.submissions.size(), 1u);
    EXPECT_TRUE(fake.submissions[0].forced);
}

// The source is asked for the next picture as soon as the encoder starts on one, so that it is
// grabbed while the encode runs, and again as the encoder becomes free.
TEST_F(StreamPipelineTest, TheSourceIsAskedForAPictureWhileTheEncoderCouldTakeOne) {
    auto pipeline = make();
    auto source = start(*pipeline);
    EXPECT_TRUE(source->asksForPictures);
    source->onFrame(picture());
    ASSERT_EQ(fake.submissions.size(), 1u);
    EXPECT_EQ(source->asks, 1);
    fake.answer(0, FakeEncoderSession::keyFrame());
    EXPECT_EQ(source->asks, 2);
    // A restart asks the new source, not the stopped one.
    auto next = start(*pipeline);
    next->onFrame(picture());
    ASSERT_EQ(fake.submissions.size(), 2u);
    fake.answer(1, FakeEncoderSession::keyFrame());
    EXPECT_EQ(next->asks, 2);
    EXPECT_EQ(source->asks, 2);
}

TEST_F(StreamPipelineTest, SuggestedRateReachesTheEncoder) {
    auto pipeline = make();
    auto source = start(*pipeline);
    session->suggestion = 1000000;
    source->onFrame(picture());
    // No outputs yet: a twelfth of the suggestion, raised to the 300000 floor.
    EXPECT_EQ(pipeline->encoder()->linkBitrate(), 300000);
}

TEST_F(StreamPipelineTest, FailedEncoderIsReplacedAndFedTheLastPicture) {
    auto pipeline = make();
    auto source = start(*pipeline);
    const PixelBuffer shown = picture();
    source->onFrame(shown);
    fake.answer(0, FakeEncoderSession::keyFrame());
    timers->advance(1s);
    fake.submissions.resize(1);
    const auto first = pipeline->encoder();
    fake.immediateStatuses = {EncoderBackend::invalidSessionError};
    source->onFrame(shown);  // the session fails at once
    runQueues();
    ASSERT_NE(pipeline->encoder(), first);
    EXPECT_EQ(pipeline->encoderReplacements(), 1);
    EXPECT_EQ(pipeline->fruitless(), 0);  // the failed encoder had produced output
    ASSERT_EQ(fake.submissions.size(), 2u);
    EXPECT_EQ(fake.submissions[1].picture.plane(0), shown.plane(0));
    EXPECT_TRUE(fake.submissions[1].forced);  // a new encoder starts with a key frame

    // Three failures in a row of encoders that never produced anything end the stream.
    for (int i = 0; i < 3; ++i) {
        fake.immediateStatuses = {EncoderBackend::invalidSessionError};
        source->onFrame(shown);
        runQueues();
    }
    EXPECT_EQ(pipeline->fruitless(), 3);
    EXPECT_EQ(endings, std::vector<std::string>{"error"});
    EXPECT_EQ(states().back()["reason"], "error");
}

TEST_F(StreamPipelineTest, LogsLiveReplacementFailureAndEnd) {
    auto pipeline = make();
    auto source = start(*pipeline);
    source->onFrame(picture());
    fake.answer(0, FakeEncoderSession::keyFrame());
    SyntheticTesting::LogCapture logs;
    fake.immediateStatuses = {EncoderBackend::invalidSessionError};
    timers->advance(100ms);  // the refinement meets the dead session
    runQueues();
    start(*pipeline, true, std::error_code(5, std::generic_category()));
    std::vector<std::string> lines = logs.lines();
    // Only the pipeline's own lines.
    std::erase_if(lines, [](const std::string& line) { return line.rfind("Stream", 0) != 0; });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Stream 7: encoder replaced (1)",
                         "Stream 7: capture failed: " + std::error_code(5, std::generic_category()).message(),
                         "Stream 7 ended: error",
                     }));
}

TEST_F(StreamPipelineTest, LogsLiveWithPixelAndPointSizes) {
    SyntheticTesting::LogCapture logs;
    auto pipeline = make();
    start(*pipeline);
    pipeline->end("closed", true);
    std::vector<std::string> lines = logs.lines();
    std::erase_if(lines, [](const std::string& line) { return line.rfind("Stream", 0) != 0; });
    EXPECT_EQ(lines, (std::vector<std::string>{"Stream 7 live: 1000×500 px of 1000×500 pt",
                                               "Stream 7 ended: closed"}));
}

// The whole way with the real parts: the synthetic desktop drawn at its own pace, x264, and the
// messages a client would read.
TEST_F(StreamPipelineTest, SyntheticDisplayReachesTheSessionAsVideo) {
    const auto host = SyntheticHost::make();
    auto pipeline = StreamPipeline::make(3, session, {.source = Source::ofDisplay(1), .fps = 30},
                                         {.main = main,
                                          .global = global,
                                          .desktop = std::make_shared<SyntheticSourceFactory>(main, host),
                                          .encoder = {}});
    pipeline->startCapture({.source = pipeline->source(), .rect = {0, 0, 640, 360}, .scale = 1},
                           pipeline->fps());
    runQueues();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (session->of(MessageType::videoFrame).size() < 3 && std::chrono::steady_clock::now() < deadline) {
        main->advance(34ms);
        std::this_thread::sleep_for(5ms);
    }
    const auto frames = session->of(MessageType::videoFrame);
    ASSERT_GE(frames.size(), 3u);
    const auto configs = session->of(MessageType::videoConfig);
    ASSERT_FALSE(configs.empty());
    const auto config = VideoConfig::decode(configs[0].body);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->codec, Codec::h264);
    EXPECT_EQ(config->width, 640);
    EXPECT_EQ(config->height, 360);
    EXPECT_TRUE(frames[0].key);
    EXPECT_EQ(frames[0].stream, 3);
    // Messages in order: starting, live, then the configuration right before the first frame.
    std::lock_guard lock(session->mutex);
    ASSERT_GE(session->messages.size(), 4u);
    EXPECT_EQ(session->messages[0].type, MessageType::streamState);
    EXPECT_EQ(session->messages[1].json()["state"], "live");
    EXPECT_EQ(session->messages[2].type, MessageType::videoConfig);
    EXPECT_EQ(session->messages[3].type, MessageType::videoFrame);
    pipeline->end("closed", false);
}

}  // namespace
}  // namespace Pravio
