#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "host/stream/StreamPipeline.h"
#include "shared/wire/Header.h"
#include "shared/wire/MessageType.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

// A send path with a one-message window, as a slow link makes it: a stream may submit only while
// nothing is in flight, and the link's own thread drains the bytes and resumes the held stream.
class OneMessageWindow final : public PipelineSession {
public:
    void send(Bytes message) override {
        const auto header = Header::decode(message);
        std::lock_guard lock(mutex_);
        if (header && header->rawType == code(MessageType::videoFrame)) {
            ++frames_;
        }
        inFlight_ += static_cast<std::int64_t>(message.size());
    }
    // One message in flight is far below any drop limit.
    bool takesFrame(bool) override { return true; }
    std::int64_t bytesInFlight() {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }
    void sendProbe() override {}
    std::optional<std::int64_t> suggestedBitrate() override { return std::nullopt; }
    bool mayProceed(std::uint16_t, std::int64_t, std::function<void()> resume) override {
        std::lock_guard lock(mutex_);
        askers_.insert(std::this_thread::get_id());
        if (inFlight_ == 0) {
            return true;
        }
        waiting_ = std::move(resume);
        return false;
    }
    Codec codec() const override { return Codec::h264; }

    // The link took everything: the waiting stream goes on, called outside the lock.
    void drain() {
        std::function<void()> resume;
        {
            std::lock_guard lock(mutex_);
            inFlight_ = 0;
            resume = std::move(waiting_);
            waiting_ = nullptr;
        }
        if (resume) {
            resumes_ += 1;
            resume();
        }
    }

    int frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool hasWaiting() {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(waiting_);
    }
    bool askedFrom(std::thread::id thread) {
        std::lock_guard lock(mutex_);
        return askers_.contains(thread);
    }
    int resumes() const { return resumes_; }

private:
    std::mutex mutex_;
    std::int64_t inFlight_ = 0;
    int frames_ = 0;
    std::function<void()> waiting_;
    std::set<std::thread::id> askers_;
    std::atomic<int> resumes_{0};
};

class StartedSource final : public FrameSource {};

class OneSourceDesktop final : public FrameSourceFactory {
public:
    std::shared_ptr<FrameSource> makeFrameSource(const CaptureTarget&, int, int, int) override {
        return source;
    }
    std::shared_ptr<FrameSource> source = std::make_shared<StartedSource>();
};

// Runs `body` on a thread of its own until told to stop.
class Loop {
public:
    explicit Loop(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              while (!stop_) {
                  body();
              }
          }) {}
    ~Loop() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The capture thread submits while the link's thread resumes the held picture, with the real
// encoder's output thread sending in between; nothing may stay held once the link is drained, and
// ending the stream under way is safe.
TEST(StreamPipelineThreads, ResumeFromTheLinkCrossesCaptureSubmissions) {
    auto main = std::make_shared<Testing::ManualExecutor>();
    auto global = std::make_shared<Testing::ManualExecutor>();
    auto desktop = std::make_shared<OneSourceDesktop>();
    auto session = std::make_shared<OneMessageWindow>();
    auto pipeline = StreamPipeline::make(5, session, {.source = Source::ofDisplay(1), .fps = 120},
                                         {.main = main, .global = global, .desktop = desktop, .encoder = {}});
    pipeline->startCapture({.source = pipeline->source(), .rect = {0, 0, 320, 192}, .scale = 1}, 120);
    global->runPending();  // opens the encoder
    main->runPending();
    ASSERT_TRUE(pipeline->encoder());

    const FrameSource::OnFrame deliver = desktop->source->onFrame;
    std::uint8_t shade = 0;
    auto capture = [&] {
        PixelBuffer picture = PixelBuffer::make(PixelFormat::bgra, 320, 192);
        std::memset(picture.plane(0), shade += 37, static_cast<std::size_t>(picture.stride(0)) * 192);
        deliver(std::move(picture));
        std::this_thread::sleep_for(1ms);
    };
    auto link = [&] {
        session->drain();
        std::this_thread::sleep_for(2ms);
    };

    {
        Loop captureThread(capture);
        Loop linkThread(link);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((session->resumes() < 20 || !session->askedFrom(linkThread.id())) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_GE(session->resumes(), 20);
        EXPECT_TRUE(session->askedFrom(captureThread.id()));
        EXPECT_TRUE(session->askedFrom(linkThread.id())) << "a resumed picture asks again from the link";
        captureThread.stop();

        // Once the pictures stop, the link drains everything and the last one goes out.
        const auto quiet = std::chrono::steady_clock::now() + 10s;
        bool settled = false;
        while (!settled && std::chrono::steady_clock::now() < quiet) {
            std::this_thread::sleep_for(300ms);
            settled = !session->hasWaiting() && session->bytesInFlight() == 0 &&
                      !pipeline->encoder()->takeHeldPicture();
        }
        EXPECT_TRUE(settled) << "a picture stayed held with nothing left to resume it";
    }
    EXPECT_GT(session->frames(), 20);

    // Ending on the main thread while both threads still run.
    {
        Loop captureThread(capture);
        Loop linkThread(link);
        std::this_thread::sleep_for(100ms);
        pipeline->end("closed", false);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(pipeline->ended());
    EXPECT_FALSE(pipeline->encoder());
}

}  // namespace
}  // namespace Pravio
