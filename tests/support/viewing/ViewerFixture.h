#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "shared/base/Base64URL.h"
#include "shared/base/Defaults.h"
#include "shared/identity/Identity.h"
#include "support/ManualExecutor.h"
#include "support/ScratchDirectory.h"
#include "support/TestIdentity.h"
#include "support/TestPeer.h"
#include "viewing/StreamSink.h"
#include "viewing/Viewer.h"

namespace Pravio::Testing {

// A sink that keeps what the link handed it, for tests that look at the video path.
class RecordingSink final : public StreamSink {
public:
    void configure(const VideoConfig& config) override {
        std::lock_guard lock(mutex);
        configs.push_back(config);
    }
    void feed(Bytes frame, bool keyframe) override {
        std::lock_guard lock(mutex);
        frames.emplace_back(std::move(frame), keyframe);
    }
    void reset() override {
        std::lock_guard lock(mutex);
        ++resets;
    }

    std::size_t frameCount() {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    std::size_t configCount() {
        std::lock_guard lock(mutex);
        return configs.size();
    }

    std::mutex mutex;
    std::vector<VideoConfig> configs;
    std::vector<std::pair<Bytes, bool>> frames;
    int resets = 0;
    std::function<void()> onDecodeTrouble;
};

// A viewer over private defaults and keys with a manual main queue, and a test host to talk to.
struct ViewerFixture : ::testing::Test {
    ScratchDirectory scratch;
    ManualExecutor main;
    std::unique_ptr<Defaults> defaults;
    TLSIdentity clientTLS = makeTestIdentity();
    Identity client = *Identity::make(clientTLS.privateKey);
    std::shared_ptr<std::vector<std::shared_ptr<RecordingSink>>> sinks =
        std::make_shared<std::vector<std::shared_ptr<RecordingSink>>>();
    std::shared_ptr<Viewer> viewer;
    // What the next makeViewer gives the viewer in place of its own bound and lookup.
    std::optional<std::chrono::steady_clock::duration> messageTimeLimit;
    Redial::Resolve lookUpService;
    bool browseTheNetwork = true;

    ViewerFixture() {
        scratch.useAs("XDG_STATE_HOME");
        defaults = std::make_unique<Defaults>(scratch.path() / "defaults.json");
        makeViewer();
    }

    ~ViewerFixture() override {
        // Delayed closes hold links; let them run while the viewer's queue is alive.
        main.advance(std::chrono::seconds(3));
        viewer.reset();
        main.runPending();
    }

    void makeViewer() {
        Viewer::Options options;
        options.makeSink = [sinks = sinks](SerialQueue&, std::function<void()> onDecodeTrouble) {
            auto sink = std::make_shared<RecordingSink>();
            sink->onDecodeTrouble = std::move(onDecodeTrouble);
            sinks->push_back(sink);
            return sink;
        };
        options.loadIdentity = [this] { return std::optional<Identity>(client); };
        options.messageTimeLimit = messageTimeLimit;
        options.lookUpService = lookUpService;
        options.browseTheNetwork = browseTheNetwork;
        viewer = Viewer::make(*defaults, main, std::move(options));
    }

    std::shared_ptr<HostLink> dial(TestPeer& peer) {
        return viewer->connectToAddress("127.0.0.1", peer.port());
    }

    // Dials the peer, takes the greeting and answers with a welcome.
    std::shared_ptr<HostLink> welcomed(TestPeer& peer, bool paired) {
        auto link = dial(peer);
        EXPECT_TRUE(peer.accept(main));
        EXPECT_TRUE(peer.nextOf(main, MessageType::greet));
        peer.sendJSON(MessageType::welcome, peer.welcome(paired));
        const auto want = paired ? HostLink::Phase::connected : HostLink::Phase::pairing;
        EXPECT_TRUE(pumpUntil(main, [&] { return link->phase() == want; })) << phaseName(link->phase());
        return link;
    }

    // A host that this device already saved, so a paired welcome is believed.
    void saveHost(const TestPeer& peer) {
        viewer->saveHost({peer.hostID(), "Test Host", Base64URL::encode(peer.fingerprint()), "linux"});
    }
};

}  // namespace Pravio::Testing
