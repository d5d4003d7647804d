// The pipeline over real screen capture on the test's X server and a real x264 session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "host/stream/StreamPipeline.h"
#include "host/x11/RandRMonitors.h"
#include "host/x11/X11HostPlatform.h"
#include "shared/base/ThreadPool.h"
#include "shared/wire/Header.h"
#include "shared/wire/MessageType.h"
#include "shared/wire/Protocol.h"
#include "support/ManualExecutor.h"
#include "support/x11/TestWindow.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::eventually;

// Records what the pipeline sends; the encoder sends from its own thread.
class RecordingSession final : public PipelineSession {
public:
    struct Message {
        MessageType type;
        bool key;
        Bytes body;
    };

    // Splits the message into its type, its key flag and the body after the header, so the tests
    // can compare bodies without knowing the header's layout. Only the append needs the lock.
    void send(Bytes message) override {
        const auto header = Header::decode(message);
        std::lock_guard lock(mutex_);
        messages_.push_back({static_cast<MessageType>(header->rawType), header->isKeyframe(),
                             Bytes(message.begin() + headerSize, message.end())});
    }
    bool takesFrame(bool) override { return true; }
    void sendProbe() override {}
    std::optional<std::int64_t> suggestedBitrate() override { return std::nullopt; }
    // Agrees at once, so the callback is dropped without being called. Together with takesFrame
    // this session never holds the pipeline back.
    bool mayProceed(std::uint16_t, std::int64_t, std::function<void()>) override { return true; }
    Codec codec() const override { return Codec::h264; }

    // Returns a copy made under the lock, so a test can walk it while the encoder's thread goes on
    // appending.
    std::vector<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Takes no lock itself: messages() does, and locking this non-recursive mutex a second time on
    // the same thread would deadlock.
    std::vector<nlohmann::json> states() {
        std::vector<nlohmann::json> found;
        for (const auto& m : messages()) {
            if (m.type == MessageType::streamState) {
                found.push_back(nlohmann::json::parse(asText(m.body)));
            }
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<Message> messages_;
};

// Built from the last monitor RandR lists, with its size cut to whole pixels; the frame is kept as
// it is and becomes the capture's rect.
ShareableDisplay wholeScreen() {
    auto connection = X11::X11Connection::open();
    const X11::RandRMonitor first = X11::RandRMonitors::list(*connection).back();
    return ShareableDisplay{first.name, int(first.frame.width), int(first.frame.height), first.frame};
}

class StreamPipelineX11 : public ::testing::Test {
protected:
    // The area asked for is 640x360 at scale 1, whatever the size of the monitor, so the tests can
    // expect fixed video sizes. The callback holds this fixture and must not be called once the
    // fixture is gone.
    std::shared_ptr<StreamPipeline> make() {
        auto pipeline = StreamPipeline::make(
            2, session, {.source = Source::ofDisplay(1), .area = Area{640, 360, 1}, .fps = 30},
            {.main = main,
             .global = globalQueue(),
             .desktop = X11::X11HostPlatform::make().sources,
             .encoder = {}});
        pipeline->setOnEnded(
            [this](StreamPipeline&, const std::string& reason) { endings.push_back(reason); });
        return pipeline;
    }

    // Work queued here runs only when a test calls runPending(), so a loop that waits for the
    // pipeline has to call it on each turn.
    std::shared_ptr<Testing::ManualExecutor> main = std::make_shared<Testing::ManualExecutor>();
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
    std::vector<std::string> endings;
};

// Follows a stream from its start to its first key frame, then checks the order of what was sent:
// the states, the configuration, the frame, and a single ending.
TEST_F(StreamPipelineX11, DisplayCaptureBecomesVideo) {
    const ShareableDisplay display = wholeScreen();
    Testing::TestWindow window({.x = 100, .y = 100, .width = 300, .height = 200, .colour = 0x2060C0});
    auto pipeline = make();
    pipeline->startCapture(
        {.source = pipeline->source(), .rect = display.frame, .scale = 1, .display = display},
        pipeline->fps());
    // Starts as the window's own colour. Each poll flips the green byte, 0x60 to 0x9F and back, so
    // every fill differs from the one before.
    std::uint32_t colour = 0x2060C0;
    auto hasKeyFrame = [&] {
        main->runPending();
        for (const auto& m : session->messages()) {
            if (m.type == MessageType::videoFrame && m.key) {
                return true;
            }
        }
        // A still screen sends nothing: keep changing the window until a picture comes.
        window.fill(colour ^= 0x00FF00);
        return false;
    };
    ASSERT_TRUE(eventually(hasKeyFrame, 8s));
    const auto states = session->states();
    // Later states may have followed; only the first two are checked.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0]["state"], "starting");
    EXPECT_EQ(states[1]["state"], "live");
    EXPECT_EQ(states[1]["width"], 640);
    EXPECT_EQ(states[1]["height"], 360);
    // The video has the size asked for, but the point width is that of the captured display.
    EXPECT_EQ(states[1]["pointWidth"], display.frame.width);
    // The configuration comes right before the first frame, and it is the key frame.
    const auto messages = session->messages();
    // The loop needs no bound, since the wait above has already found a video frame among the
    // messages.
    std::size_t first = 0;
    while (messages[first].type != MessageType::videoFrame) {
        ++first;
    }
    // Guards the index first - 1 below, which would wrap around if a frame came first.
    ASSERT_GT(first, 0u);
    EXPECT_EQ(messages[first - 1].type, MessageType::videoConfig);
    EXPECT_TRUE(messages[first].key);
    const auto config = VideoConfig::decode(messages[first - 1].body);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->width, 640);
    EXPECT_EQ(config->height, 360);
    pipeline->end("closed", true);
    // Checked without running the executor again: end() has to report before it returns, and just
    // once.
    EXPECT_EQ(endings, std::vector<std::string>{"closed"});
}

// Makes the session look like Wayland, where capture is refused, and expects that refusal to reach
// both the owner and the client as the reason "permission".
TEST_F(StreamPipelineX11, RefusedCaptureEndsWithPermission) {
    const char* previous = std::getenv("XDG_SESSION_TYPE");
    // Copied because setenv may invalidate the pointer getenv gave; afterwards that pointer only
    // tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    const ShareableDisplay display = wholeScreen();
    auto pipeline = make();
    pipeline->startCapture(
        {.source = pipeline->source(), .rect = display.frame, .scale = 1, .display = display},
        pipeline->fps());
    // EXPECT rather than ASSERT: a timeout must still reach the code below that restores the
    // environment.
    EXPECT_TRUE(eventually([&] {
        main->runPending();
        return !endings.empty();
    }));
    if (previous) {
        setenv("XDG_SESSION_TYPE", saved.c_str(), 1);
    } else {
        // Removed rather than set to an empty value, because it did not exist before.
        unsetenv("XDG_SESSION_TYPE");
    }
    EXPECT_EQ(endings, std::vector<std::string>{"permission"});
    // back() needs at least one state. The comparison after it covers the whole object, so an
    // additional key would fail it too.
    ASSERT_FALSE(session->states().empty());
    EXPECT_EQ(session->states().back(), (nlohmann::json{{"state", "ended"}, {"reason", "permission"}}));
}

}  // namespace
}  // namespace Pravio
