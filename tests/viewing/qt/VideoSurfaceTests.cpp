#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <atomic>
#include <thread>

#include "support/ManualExecutor.h"
#include "support/viewing/EncodedClip.h"
#include "viewing/qt/QtApp.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/VideoSurface.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::EncodedFrame;

const std::vector<EncodedFrame>& clip(Codec codec, int width, int height) {
    static std::map<std::tuple<Codec, int, int>, std::vector<EncodedFrame>> clips;
    auto& found = clips[{codec, width, height}];
    if (found.empty()) {
        Testing::ClipRequest request;
        request.codec = codec;
        request.width = width;
        request.height = height;
        found = Testing::encodeClip(request);
    }
    return found;
}

struct SurfaceFixture : ::testing::Test {
    Testing::ManualExecutor main;
    std::atomic<int> troubles{0};
    std::shared_ptr<VideoSurface> surface = VideoSurface::make(main, [this] { troubles.fetch_add(1); });

    void settle() { ASSERT_TRUE(surface->waitUntilIdle(20s)); }
    void feed(const EncodedFrame& frame) {
        if (frame.config) {
            surface->configure(*frame.config);
        }
        surface->feed(frame.data, frame.key);
    }
    std::uint64_t pictures() { return surface->stats().pictures; }
    // Polls a state another thread sets; the bound only stops a broken test from hanging.
    static bool pumpUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }
};

struct CodecCase {
    Codec codec;
    const char* name;
};

class SurfaceStates : public SurfaceFixture, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(SurfaceStates, ShowOnlyWhatComesAfterAConfigurationAndAKeyFrame) {
    const auto& frames = clip(GetParam().codec, 320, 240);
    ASSERT_GE(frames.size(), 6u);
    ASSERT_TRUE(frames[0].key && frames[0].config);

    // Before a configuration nothing is shown, key frames included.
    surface->feed(frames[0].data, true);
    settle();
    EXPECT_EQ(pictures(), 0u);
    EXPECT_TRUE(surface->picture().isNull());

    // After it, frames wait for the key frame.
    surface->configure(*frames[0].config);
    surface->feed(frames[1].data, false);
    settle();
    EXPECT_EQ(pictures(), 0u);
    EXPECT_EQ(surface->pictureSize(), std::make_pair(320.0, 240.0));
    surface->feed(frames[0].data, true);
    surface->feed(frames[1].data, false);
    settle();
    EXPECT_EQ(pictures(), 2u);
    const QImage shown = surface->picture();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(320, 240));
    const QColor colour = shown.pixelColor(160, 200);
    EXPECT_NEAR(colour.red(), 200, 24);
    EXPECT_NEAR(colour.green(), 40, 24);
    EXPECT_NEAR(colour.blue(), 40, 24);

    // The configuration repeated with every key frame neither reconfigures nor makes it wait.
    surface->configure(*frames[0].config);
    surface->feed(frames[2].data, false);
    settle();
    EXPECT_EQ(pictures(), 3u);
    EXPECT_EQ(surface->stats().configurations, 1u);

    // A reset hides the picture; the same configuration afterwards is applied in full.
    surface->reset();
    EXPECT_TRUE(surface->picture().isNull());
    surface->feed(frames[0].data, true);
    surface->feed(frames[3].data, false);
    settle();
    EXPECT_EQ(pictures(), 3u);
    surface->configure(*frames[0].config);
    surface->feed(frames[3].data, false);
    surface->feed(frames[0].data, true);
    settle();
    EXPECT_EQ(surface->stats().configurations, 2u);
    EXPECT_EQ(pictures(), 4u);
    EXPECT_FALSE(surface->picture().isNull());
    EXPECT_EQ(troubles, 0);
}

TEST_P(SurfaceStates, ANewSizeWaitsForItsKeyFrameAndARefusedConfigurationKeepsThePicture) {
    const auto& small = clip(GetParam().codec, 320, 240);
    const auto& large = clip(GetParam().codec, 480, 272);
    ASSERT_GE(small.size(), 6u);
    ASSERT_GE(large.size(), 3u);
    feed(small[0]);
    feed(small[1]);
    settle();
    ASSERT_EQ(pictures(), 2u);

    // Parameter sets the decoder refuses: the running decoder stays, and so does the size.
    VideoConfig broken = *small[0].config;
    for (auto& set : broken.parameterSets) {
        set.resize(2);
    }
    surface->configure(broken);
    VideoConfig noSets = *small[0].config;
    noSets.parameterSets.clear();
    surface->configure(noSets);
    for (const int side : {0, -1, 70000, 1 << 30}) {
        VideoConfig odd = *small[0].config;
        odd.width = side;
        odd.height = side;
        surface->configure(odd);
    }
    surface->feed(small[2].data, false);
    settle();
    EXPECT_EQ(pictures(), 3u);
    EXPECT_EQ(surface->pictureSize(), std::make_pair(320.0, 240.0));
    EXPECT_EQ(surface->stats().configurations, 1u);

    // A new size: a new decoder that waits for its key frame.
    surface->configure(*large[0].config);
    surface->feed(small[3].data, false);
    settle();
    EXPECT_EQ(pictures(), 3u);
    EXPECT_EQ(surface->pictureSize(), std::make_pair(480.0, 272.0));
    surface->feed(large[0].data, true);
    surface->feed(large[1].data, false);
    settle();
    EXPECT_EQ(pictures(), 5u);
    EXPECT_EQ(surface->picture().size(), QSize(480, 272));
    EXPECT_EQ(troubles, 0);
}

TEST_P(SurfaceStates, DecodeTroubleAsksForOneKeyFrameAndWaitsForIt) {
    const auto& frames = clip(GetParam().codec, 320, 240);
    feed(frames[0]);
    settle();
    ASSERT_EQ(pictures(), 1u);
    // A NAL length that runs past the frame's end.
    Bytes broken = frames[1].data;
    broken.resize(broken.size() / 2);
    surface->feed(broken, false);
    for (std::size_t i = 2; i < frames.size(); ++i) {
        surface->feed(frames[i].data, false);
    }
    settle();
    EXPECT_EQ(troubles, 1);
    EXPECT_EQ(pictures(), 1u);
    feed(frames[0]);
    surface->feed(frames[1].data, false);
    settle();
    EXPECT_EQ(pictures(), 3u);
    EXPECT_EQ(troubles, 1);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SurfaceStates,
                         ::testing::Values(CodecCase{Codec::h264, "h264"}, CodecCase{Codec::hevc, "hevc"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whichever bound comes first, frames or bytes, holds the queue.
TEST_F(SurfaceFixture, FramesQueuedFasterThanTheyDecodeStayBoundedAndEndInAKeyFrameRequest) {
    const auto& frames = clip(Codec::h264, 320, 240);
    const struct {
        const char* name;
        VideoSurface::Limits limits;
    } cases[] = {
        {"the frame count", VideoSurface::Limits{}},
        // Room for the key frame that starts again, and for a few dozen of the others.
        {"the bytes", VideoSurface::Limits{100000, 2 * frames[0].data.size()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        troubles = 0;
        surface = VideoSurface::make(
            main, [this] { troubles.fetch_add(1); }, c.limits);
        feed(frames[0]);
        settle();
        surface->holdDecoding(true);
        for (int i = 0; i < 10000; ++i) {
            surface->feed(frames[1 + i % (frames.size() - 1)].data, false);
        }
        const auto stats = surface->stats();
        EXPECT_EQ(troubles, 1);
        EXPECT_LE(stats.mostQueuedBytes, c.limits.bytes);
        // At most as many frames wait as either bound lets in; every other one is dropped.
        std::size_t smallest = c.limits.bytes;
        for (std::size_t i = 1; i < frames.size(); ++i) {
            smallest = std::min(smallest, std::max<std::size_t>(frames[i].data.size(), 1));
        }
        EXPECT_GE(stats.dropped, 10000u - std::min(c.limits.frames, c.limits.bytes / smallest));
        surface->holdDecoding(false);
        settle();
        // It starts again at the next key frame.
        const auto before = pictures();
        feed(frames[0]);
        settle();
        EXPECT_EQ(pictures(), before + 1);
        EXPECT_EQ(troubles, 1);
    }
}

TEST_F(SurfaceFixture, AWideConfigurationReachesGeometryClamped) {
    const auto& frames = clip(Codec::h264, 320, 240);
    VideoConfig wide = *frames[0].config;
    wide.width = 70000;
    wide.height = 240;
    surface->configure(wide);
    surface->feed(frames[0].data, true);
    settle();
    const auto [width, height] = surface->pictureSize();
    EXPECT_LE(width, 16384);
    EXPECT_GE(height, 1);
    // The picture itself is what the stream holds.
    EXPECT_EQ(pictures(), 1u);
    EXPECT_EQ(surface->picture().size(), QSize(320, 240));
}

TEST_F(SurfaceFixture, NothingDecodedBeforeAResetIsShown) {
    const auto& frames = clip(Codec::h264, 320, 240);
    surface->holdDecoding(true);
    feed(frames[0]);
    surface->feed(frames[1].data, false);
    surface->reset();
    surface->holdDecoding(false);
    settle();
    EXPECT_EQ(pictures(), 0u);
    EXPECT_TRUE(surface->picture().isNull());
    EXPECT_EQ(surface->generation(), 1u);
    // What was queued went with the reset: the decoder never took the old configuration, and the
    // queue counts only what came after.
    EXPECT_EQ(surface->stats().configurations, 0u);
    feed(frames[0]);
    settle();
    EXPECT_EQ(pictures(), 1u);
    EXPECT_EQ(surface->stats().configurations, 1u);
    EXPECT_EQ(troubles, 0);
}

// A reset that comes while a picture is being made hides that picture too. Pictures scaled far up
// take long to make, so some of the rounds' resets land in the middle of one (others come before the
// frame is taken, or while it decodes, and test the rest).
TEST_F(SurfaceFixture, APictureFinishedAfterAResetIsNotShown) {
    const auto& frames = clip(Codec::h264, 320, 240);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        surface = VideoSurface::make(main, [] {});
        surface->setTargetSize(3840, 2160);
        feed(frames[0]);
        surface->feed(frames[0].data, true);
        // The first picture is out: the decode thread is at work on the second, or on a busy machine
        // may have finished it already (then the round tests a reset after both).
        ASSERT_TRUE(pumpUntil([&] { return pictures() >= 1; }));
        surface->reset();
        settle();
        EXPECT_TRUE(surface->picture().isNull());
    }
}

TEST_F(SurfaceFixture, PicturesAreScaledToTheWidgetAndPaintedFittedOnBlack) {
    Testing::qtApp();
    const auto& frames = clip(Codec::h264, 320, 240);
    SurfaceWidget widget(surface);
    widget.resize(400, 150);
    widget.show();
    QCoreApplication::sendPostedEvents();
    feed(frames[0]);
    settle();
    main.runPending();
    EXPECT_EQ(surface->picture().size(), QSize(200, 150));
    const QImage grabbed = widget.grab().toImage();
    const QColor middle = grabbed.pixelColor(200, 100);
    EXPECT_NEAR(middle.red(), 200, 24);
    EXPECT_NEAR(middle.green(), 40, 24);
    EXPECT_EQ(grabbed.pixelColor(20, 75), QColor(Qt::black));
    EXPECT_EQ(grabbed.pixelColor(380, 75), QColor(Qt::black));
    const auto rect = widget.videoRect();
    EXPECT_DOUBLE_EQ(rect.x, 100);
    EXPECT_DOUBLE_EQ(rect.width, 200);
}

// The network queue feeds while the main thread resets surfaces and closes their widgets, and the
// last reference goes on either thread (run under ThreadSanitizer too).
TEST(SurfaceThreads, FeedAndResetWhileWidgetsClose) {
    Testing::qtApp();
    const auto& frames = clip(Codec::h264, 320, 240);
    Testing::ManualExecutor main;
    for (int round = 0; round < 20; ++round) {
        auto surface = VideoSurface::make(
            main, [] {}, VideoSurface::Limits{4, 1 << 20});
        const std::weak_ptr<VideoSurface> watched = surface;
        auto widget = std::make_unique<SurfaceWidget>(surface);
        widget->resize(160 + round, 120);
        widget->show();
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> fed{0};
        std::thread network([feeding = surface, &frames, &stop, &fed]() mutable {
            for (int i = 0; !stop && i < 400; ++i) {
                const auto& frame = frames[static_cast<std::size_t>(i) % frames.size()];
                if (frame.config) {
                    feeding->configure(*frame.config);
                }
                feeding->feed(frame.data, frame.key);
                fed.store(static_cast<std::uint64_t>(i) + 1);
            }
            feeding.reset();
        });
        for (int i = 0; i < 5; ++i) {
            surface->reset();
            main.runPending();
            QCoreApplication::processEvents();
            widget->resize(200 + i, 150);
        }
        // Every reset counted.
        EXPECT_EQ(surface->generation(), 5u);
        widget.reset();
        main.runPending();
        const auto stats = surface->stats();
        EXPECT_LE(stats.fed, fed.load() + 1);
        EXPECT_LE(stats.pictures + stats.dropped, stats.fed);
        surface.reset();
        stop = true;
        network.join();
        main.runPending();
        // Whichever thread let go last, the surface and its decode thread are gone, and nothing
        // it queued for the main thread is left to run.
        EXPECT_TRUE(watched.expired());
        EXPECT_EQ(main.runPending(), 0);
    }
}

}  // namespace
}  // namespace Pravio
