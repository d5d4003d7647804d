#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/encode/VideoEncoder.h"
#include "support/ManualExecutor.h"
#include "support/host/FakeEncoderBackend.h"
#include "support/host/SyntheticTestSupport.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Property = EncoderBackend::Property;
using Testing::FakeEncoderSession;

struct BitrateCase {
    int width, height, fps;
    const char* quality;
    std::optional<std::int64_t> ceiling;
    std::int64_t expected;
};

TEST(VideoEncoderBitrate, FollowsSizeRateAndQuality) {
    const BitrateCase cases[] = {
        {1920, 1080, 60, "balanced", {}, 14929920},
        {1920, 1080, 60, "speed", {}, 7464960},
        {1920, 1080, 60, "quality", {}, 27371520},
        {1920, 1080, 60, "fast", {}, 14929920},  // unknown words are "balanced"
        {1920, 1080, 60, "balanced", 8000000, 8000000},
        {640, 360, 30, "speed", {}, 3000000},
        {3840, 2160, 60, "quality", {}, 80000000},
        {1280, 720, 30, "speed", 400000, 500000},  // the absolute floor wins over the ceiling
        {1280, 720, 30, "speed", 0, 3000000},
        {1280, 720, 30, "speed", -7, 3000000},
        {1920, 1080, 30, "balanced", 8000000, 4000000},  // the ceiling is stated for 60 fps
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoEncoder::startingBitrate(c.width, c.height, c.fps, c.quality, c.ceiling), c.expected)
            << c.width << "×" << c.height << " @" << c.fps << " " << c.quality;
    }
}

class VideoEncoderTest : public ::testing::Test {
protected:
    struct Delivered {
        std::optional<VideoConfig> config;
        Bytes data;
        bool isKey;
    };

    std::shared_ptr<VideoEncoder> make(const char* quality = "balanced", int fps = 60) {
        auto encoder = VideoEncoder::make(64, 64, fps, Codec::h264, quality, std::nullopt,
                                          {.makeBackend = fake.factory(), .timers = clock});
        if (encoder) {
            encoder->onEncoded = [this](std::optional<VideoConfig> config, Bytes data, bool isKey) {
                delivered.push_back({std::move(config), std::move(data), isKey});
            };
            encoder->onFailed = [this](std::string message) { failures.push_back(std::move(message)); };
        }
        return encoder;
    }

    static PixelBuffer picture() { return PixelBuffer::make(PixelFormat::bgra, 64, 64); }
    std::size_t submitted() const { return fake.submissions.size(); }
    const FakeEncoderSession::Submission& submission(std::size_t i) const { return fake.submissions.at(i); }

    std::shared_ptr<Testing::ManualExecutor> clock = std::make_shared<Testing::ManualExecutor>();
    std::shared_ptr<FakeEncoderSession> fakeRecord = std::make_shared<FakeEncoderSession>();
    FakeEncoderSession& fake = *fakeRecord;
    std::vector<Delivered> delivered;
    std::vector<std::string> failures;
};

TEST_F(VideoEncoderTest, SetsSessionPropertiesInOrderByQuality) {
    struct Case {
        const char* quality;
        std::int64_t bytesPerSecond;
        std::int64_t qp;
        bool speedFirst;
        bool qualityHint;
    };
    const Case cases[] = {
        {"speed", 3000000 / 4, 40, true, false},
        {"balanced", 6000000 / 3, 35, false, false},
        {"quality", 10000000 / 2, 30, false, true},
    };
    for (const auto& c : cases) {
        fake.properties.clear();
        auto encoder = make(c.quality);
        ASSERT_TRUE(encoder);
        std::vector<Property> order;
        for (const auto& [property, value] : fake.properties) {
            order.push_back(property);
        }
        std::vector<Property> expected = {Property::realTime,
                                          Property::profileLevel,
                                          Property::allowFrameReordering,
                                          Property::maxKeyFrameInterval,
                                          Property::maxKeyFrameIntervalDuration,
                                          Property::expectedFrameRate,
                                          Property::averageBitRate,
                                          Property::maxFrameDelayCount,
                                          Property::maxAllowedFrameQP,
                                          Property::dataRateLimits,
                                          Property::prioritizeSpeedOverQuality};
        if (c.qualityHint) {
            expected.push_back(Property::quality);
        }
        EXPECT_EQ(order, expected) << c.quality;
        EXPECT_EQ(std::get<bool>(fake.properties[2].second), false);
        EXPECT_EQ(std::get<std::int64_t>(fake.properties[3].second), 60 * 20);
        EXPECT_EQ(std::get<std::int64_t>(fake.properties[7].second), 0);
        EXPECT_EQ(std::get<std::int64_t>(fake.properties[8].second), c.qp);
        EXPECT_EQ(std::get<EncoderBackend::DataRateLimit>(fake.properties[9].second).bytes, c.bytesPerSecond);
        EXPECT_EQ(std::get<bool>(fake.properties[10].second), c.speedFirst);
        EXPECT_EQ(encoder->qpCap(), c.qp);
    }
}

TEST_F(VideoEncoderTest, CreationFallsBackAndFailsWithoutSession) {
    fake.refuseLowLatency = true;
    EXPECT_TRUE(make());
    fake.refuseCreation = true;
    EXPECT_FALSE(make());
    fake.refuseCreation = false;
    // Sizes the configuration's 16-bit fields cannot carry never reach a session.
    const int before = fake.created;
    EXPECT_FALSE(VideoEncoder::make(70000, 64, 60, Codec::h264, "speed", {}, {fake.factory(), clock}));
    EXPECT_FALSE(VideoEncoder::make(0, 64, 60, Codec::h264, "speed", {}, {fake.factory(), clock}));
    EXPECT_EQ(fake.created, before);
}

TEST_F(VideoEncoderTest, FirstFrameIsKeyWithItsConfiguration) {
    auto encoder = make();
    encoder->encode(picture(), true);
    encoder->encode(picture(), true);
    ASSERT_EQ(submitted(), 2u);
    EXPECT_TRUE(submission(0).forced);
    EXPECT_FALSE(submission(1).forced);
    // Two submissions within one millisecond get presentation times 1 ms apart.
    EXPECT_EQ(submission(1).ptsMicros - submission(0).ptsMicros, 1000);
    fake.answer(0, FakeEncoderSession::keyFrame());
    fake.answer(1, FakeEncoderSession::deltaFrame());
    ASSERT_EQ(delivered.size(), 2u);
    ASSERT_TRUE(delivered[0].config);
    EXPECT_TRUE(delivered[0].isKey);
    EXPECT_EQ(delivered[0].config->codec, Codec::h264);
    EXPECT_EQ(delivered[0].config->nalLengthSize, 4);
    EXPECT_EQ(delivered[0].config->parameterSets.size(), 2u);
    EXPECT_EQ(delivered[0].data, (Bytes{0, 0, 0, 2, 0x65, 9}));
    EXPECT_FALSE(delivered[1].config);
    EXPECT_FALSE(delivered[1].isKey);
}

TEST_F(VideoEncoderTest, HoldsOnlyTheNewestPictureWhileTwoAreInside) {
    auto encoder = make();
    const PixelBuffer pictures[] = {picture(), picture(), picture(), picture()};
    for (const auto& p : pictures) {
        encoder->encode(p, true);
    }
    ASSERT_EQ(submitted(), 2u);  // the third is held, the fourth replaced it
    fake.answer(0, FakeEncoderSession::keyFrame());
    ASSERT_EQ(submitted(), 3u);
    EXPECT_EQ(submission(2).picture.plane(0), pictures[3].plane(0));
}

// A session that works on two pictures at once takes a second one while the first is being
// encoded, and one more behind them, before a picture is held back; it is asked for pictures
// while it could take one that waits behind no more than those being encoded.
TEST_F(VideoEncoderTest, ASessionWorkingOnTwoAtOnceTakesOneMoreBeforeHoldingBack) {
    struct Case {
        int atOnce;
        std::vector<std::size_t> submittedAfter;  // after each of four fresh pictures
        std::vector<int> asksAfter;
    };
    const Case cases[] = {{1, {1, 2, 2, 2}, {1, 1, 1, 1}}, {2, {1, 2, 3, 3}, {1, 2, 2, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.atOnce) + " at once");
        fake.submissions.clear();
        fake.atOnce = c.atOnce;
        auto encoder = make();
        int asks = 0;
        encoder->onWanted = [&] { ++asks; };
        std::vector<std::size_t> submittedAfter;
        std::vector<int> asksAfter;
        for (int i = 0; i < 4; ++i) {
            encoder->encode(picture(), true);
            submittedAfter.push_back(submitted());
            asksAfter.push_back(asks);
        }
        EXPECT_EQ(submittedAfter, c.submittedAfter);
        EXPECT_EQ(asksAfter, c.asksAfter);
        EXPECT_TRUE(encoder->takeHeldPicture());
    }
}

TEST_F(VideoEncoderTest, CanSendRefusalHoldsThePicture) {
    auto encoder = make();
    bool allow = false;
    encoder->canSend = [&] { return allow; };
    encoder->encode(picture(), true);
    EXPECT_EQ(submitted(), 0u);
    allow = true;
    encoder->encode(encoder->takeHeldPicture(), false);
    EXPECT_EQ(submitted(), 1u);
}

TEST_F(VideoEncoderTest, PacesForcedKeyFrames) {
    auto encoder = make();
    encoder->encode(picture(), true);  // forced: the first frame
    fake.answer(0, FakeEncoderSession::keyFrame());
    clock->advance(100ms);  // the refinement timer of 0.1 s fires here
    ASSERT_EQ(submitted(), 2u);
    fake.answer(1, FakeEncoderSession::deltaFrame());

    // 0.1 s after the last forced key frame: one timer for the remaining 0.2 s.
    encoder->requestKeyFrame();
    clock->advance(50ms);
    encoder->requestKeyFrame();  // arms nothing more
    EXPECT_EQ(submitted(), 2u);
    clock->advance(149ms);
    EXPECT_EQ(submitted(), 2u);
    clock->advance(2ms);
    ASSERT_EQ(submitted(), 3u);
    EXPECT_TRUE(submission(2).forced);
    fake.answer(2, FakeEncoderSession::keyFrame());

    // 0.5 s later the request goes out at once, as a key frame.
    clock->advance(500ms);
    const std::size_t before = submitted();
    for (std::size_t i = 3; i < before; ++i) {
        fake.answer(i, FakeEncoderSession::deltaFrame());
    }
    encoder->requestKeyFrame();
    ASSERT_EQ(submitted(), before + 1);
    EXPECT_TRUE(submission(before).forced);
}

TEST_F(VideoEncoderTest, BusyEncoderKeepsTheKeyRequestForTheNextSubmission) {
    auto encoder = make();
    encoder->encode(picture(), true);
    encoder->encode(picture(), true);
    fake.answer(0, FakeEncoderSession::keyFrame());
    clock->advance(1s);
    encoder->encode(picture(), true);  // two inside again
    encoder->requestKeyFrame();        // the picture is held with the flag raised
    ASSERT_EQ(submitted(), 3u);
    fake.answer(1, FakeEncoderSession::deltaFrame());
    ASSERT_EQ(submitted(), 4u);
    EXPECT_TRUE(submission(3).forced);
}

// The encoder asks for a picture each time it could take one that waits behind no more than the
// one being encoded, so that its source grabs the next change while the encode runs: never while
// one already waits behind it, nor while one is held back for the link.
TEST_F(VideoEncoderTest, AsksForAPictureWhileItCouldTakeOneBehindTheEncode) {
    auto encoder = make();
    int asks = 0;
    encoder->onWanted = [&] { ++asks; };
    bool allow = true;
    encoder->canSend = [&] { return allow; };
    encoder->encode(picture(), true);
    ASSERT_EQ(submitted(), 1u);
    EXPECT_EQ(asks, 1) << "only one is inside";
    encoder->encode(picture(), true);
    ASSERT_EQ(submitted(), 2u);
    EXPECT_EQ(asks, 1) << "one waits behind the encode";
    fake.answer(0, FakeEncoderSession::keyFrame());
    EXPECT_EQ(asks, 2) << "only the second is inside";
    fake.answer(1, FakeEncoderSession::deltaFrame());
    EXPECT_EQ(asks, 3);

    allow = false;
    encoder->encode(picture(), true);
    EXPECT_EQ(submitted(), 2u);
    EXPECT_EQ(asks, 3) << "a picture waits for the link";
    allow = true;
    encoder->encode(encoder->takeHeldPicture(), false);
    ASSERT_EQ(submitted(), 3u);
    EXPECT_EQ(asks, 4);
    fake.answer(2, FakeEncoderSession::deltaFrame());
    EXPECT_EQ(asks, 5);

    // A refused submission leaves the encoder free, and it says so.
    fake.immediateStatuses = {-1};
    encoder->encode(picture(), true);
    EXPECT_EQ(asks, 6);
}

// Fresh pictures are encoded with the quick analysis, the session told once at the first of them;
// the refinements of the last picture with the full one, until the next fresh picture.
TEST_F(VideoEncoderTest, FreshPicturesAreQuickAndRefinementsAreNot) {
    auto encoder = make();
    const auto quickStates = [&] {
        std::vector<bool> states;
        for (const auto& [property, value] : fake.properties) {
            if (property == Property::quickAnalysis) {
                states.push_back(std::get<bool>(value));
            }
        }
        return states;
    };
    std::size_t answered = 0;
    const auto answerAll = [&] {
        for (; answered < submitted(); ++answered) {
            fake.answer(answered,
                        answered == 0 ? FakeEncoderSession::keyFrame() : FakeEncoderSession::deltaFrame());
        }
    };
    for (int i = 0; i < 4; ++i) {
        encoder->encode(picture(), true);
        answerAll();
        clock->advance(20ms);
    }
    EXPECT_EQ(quickStates(), std::vector<bool>{true});
    EXPECT_EQ(submitted(), 4u);
    clock->advance(80ms);  // the first refinement
    ASSERT_EQ(submitted(), 5u);
    EXPECT_EQ(quickStates(), (std::vector<bool>{true, false}));
    for (int step = 0; step < 20; ++step) {
        answerAll();
        clock->advance(100ms);
    }
    EXPECT_EQ(submitted(), 7u);
    EXPECT_EQ(quickStates(), (std::vector<bool>{true, false}));
    encoder->encode(picture(), true);
    EXPECT_EQ(quickStates(), (std::vector<bool>{true, false, true}));
}

// Where a fresh picture changed, counted in 16 × 16 blocks of its first plane, and the analysis
// that share gets: the fastest up to a quarter of the blocks, the quick one beyond.
TEST(VideoEncoderAnalysis, FollowsTheShareOfBlocksThatChanged) {
    struct Case {
        const char* name;
        PixelFormat format;
        int x, y, width, height;  // painted over the picture before; width 0: nothing painted
        double share;
        VideoEncoder::Analysis analysis;
    };
    using Analysis = VideoEncoder::Analysis;
    const Case cases[] = {
        {"the same pixels", PixelFormat::bgra, 0, 0, 0, 0, 0, Analysis::least},
        {"one pixel", PixelFormat::bgra, 70, 33, 1, 1, 1.0 / 32, Analysis::least},
        {"one block", PixelFormat::bgra, 16, 16, 16, 16, 1.0 / 32, Analysis::least},
        {"one block's size across four", PixelFormat::bgra, 8, 8, 16, 16, 4.0 / 32, Analysis::least},
        {"a quarter", PixelFormat::bgra, 0, 0, 64, 32, 8.0 / 32, Analysis::least},
        {"more than a quarter", PixelFormat::bgra, 0, 0, 65, 32, 10.0 / 32, Analysis::quick},
        {"the last pixel", PixelFormat::bgra, 127, 63, 1, 1, 1.0 / 32, Analysis::least},
        {"everything", PixelFormat::bgra, 0, 0, 128, 64, 1, Analysis::quick},
        {"one luma block", PixelFormat::i420, 112, 48, 16, 16, 1.0 / 32, Analysis::least},
        {"half the luma", PixelFormat::i420, 0, 0, 64, 64, 16.0 / 32, Analysis::quick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelBuffer before = PixelBuffer::make(c.format, 128, 64);
        const PixelBuffer after = PixelBuffer::make(c.format, 128, 64);
        const int bytes = c.format == PixelFormat::bgra ? 4 : 1;
        for (int y = c.y; y < c.y + c.height; ++y) {
            std::memset(after.plane(0) + std::ptrdiff_t(y) * after.stride(0) + c.x * bytes, 0x7F,
                        std::size_t(c.width * bytes));
        }
        const double share = VideoEncoder::changedShare(before, after);
        EXPECT_DOUBLE_EQ(share, c.share);
        EXPECT_EQ(VideoEncoder::freshAnalysis(share), c.analysis);
    }
    // Pictures that can't be compared count as changed everywhere.
    const PixelBuffer picture = PixelBuffer::make(PixelFormat::bgra, 128, 64);
    EXPECT_EQ(VideoEncoder::changedShare({}, picture), 1);
    EXPECT_EQ(VideoEncoder::changedShare(PixelBuffer::make(PixelFormat::bgra, 64, 64), picture), 1);
    EXPECT_EQ(VideoEncoder::changedShare(PixelBuffer::make(PixelFormat::i420, 128, 64), picture), 1);
}

// The session hears which analysis each fresh picture takes by how much of it changed since the
// picture before, and the refinement goes back to the quality's own.
TEST_F(VideoEncoderTest, TellsTheSessionTheAnalysisOfEachFreshPicture) {
    auto encoder = make();
    const auto told = [&] {
        std::vector<std::string> analyses;
        for (const auto& [property, value] : fake.properties) {
            if (property == Property::quickAnalysis || property == Property::leastAnalysis) {
                analyses.push_back(std::string(property == Property::quickAnalysis ? "quick " : "least ") +
                                   (std::get<bool>(value) ? "on" : "off"));
            }
        }
        return analyses;
    };
    const auto painted = [](int side) {
        PixelBuffer p = picture();
        for (int y = 0; y < side; ++y) {
            std::memset(p.plane(0) + std::ptrdiff_t(y) * p.stride(0), 0x7F, std::size_t(side * 4));
        }
        return p;
    };
    encoder->encode(painted(0), true);  // nothing to compare with
    fake.answer(0, FakeEncoderSession::keyFrame());
    EXPECT_EQ(told(), std::vector<std::string>{"quick on"});
    clock->advance(20ms);
    encoder->encode(painted(16), true);  // one block of sixteen
    fake.answer(1, FakeEncoderSession::deltaFrame());
    EXPECT_EQ(told(), (std::vector<std::string>{"quick on", "least on"}));
    clock->advance(20ms);
    encoder->encode(painted(64), true);  // all of them
    fake.answer(2, FakeEncoderSession::deltaFrame());
    EXPECT_EQ(told(), (std::vector<std::string>{"quick on", "least on", "least off"}));
    clock->advance(100ms);  // the refinement
    ASSERT_EQ(submitted(), 4u);
    EXPECT_EQ(told(), (std::vector<std::string>{"quick on", "least on", "least off", "quick off"}));
}

// While the quick analysis takes the session longer than the stream's rate leaves room for (over
// 10 ms of the 16.7 ms of 60 fps, smoothed over eight pictures at least), fresh pictures that changed much
// get the fastest; one two seconds after the last quick one tries the quick analysis again, and one
// that fits (under 7.5 ms) brings it back. A key frame's time is not counted.
TEST_F(VideoEncoderTest, WhileTheQuickAnalysisCantKeepTheRateFreshPicturesGetTheFastest) {
    auto encoder = make();
    int asks = 0;
    encoder->onWanted = [&] { ++asks; };
    std::size_t answered = 0;
    std::uint8_t shade = 0;
    const auto fastestNow = [&] {
        bool on = false;
        for (const auto& [property, value] : fake.properties) {
            if (property == Property::leastAnalysis) {
                on = std::get<bool>(value);
            }
        }
        return on;
    };
    // One picture changed everywhere, answered `took` after it was handed over, then the rest of
    // the frame; whether it had the fastest analysis.
    int asksWhileInside = 0;
    const auto frame = [&](std::chrono::milliseconds took) {
        PixelBuffer next = picture();
        std::memset(next.plane(0), ++shade, std::size_t(next.stride(0)) * 64);
        const int before = asks;
        encoder->encode(next, true);
        const bool fastest = fastestNow();
        asksWhileInside = asks - before;
        clock->advance(took);
        for (; answered < submitted(); ++answered) {
            fake.answer(answered,
                        answered == 0 ? FakeEncoderSession::keyFrame() : FakeEncoderSession::deltaFrame());
        }
        clock->advance(17ms - took);
        return fastest;
    };
    // Until the next quick one: how many had the fastest.
    const auto hurried = [&](std::chrono::milliseconds took) {
        int count = 0;
        while (frame(took) && count < 1000) {
            ++count;
        }
        return count;
    };
    EXPECT_FALSE(frame(30ms));  // the key frame
    // The first pictures of a session are slow: on their own they change nothing.
    EXPECT_FALSE(frame(40ms));
    EXPECT_FALSE(frame(40ms));
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(frame(4ms));
    }
    EXPECT_FALSE(frame(14ms));
    EXPECT_FALSE(frame(14ms));
    EXPECT_EQ(asksWhileInside, 1) << "the next picture is asked for while this one is encoded";
    EXPECT_FALSE(frame(14ms));
    // From there every fresh picture gets the fastest for two seconds (118 pictures 17 ms apart),
    // when one tries the quick analysis (the one that ends each count): too slow at 8 ms and at
    // 14 ms, fitting at 5 ms. Meanwhile the next picture is asked for only once the session is free.
    EXPECT_TRUE(frame(8ms));
    EXPECT_EQ(asksWhileInside, 0);
    EXPECT_EQ(hurried(8ms), 116);
    EXPECT_EQ(hurried(14ms), 117);
    EXPECT_EQ(hurried(5ms), 117);
    EXPECT_FALSE(frame(5ms)) << "the quick analysis fits again";
    EXPECT_FALSE(frame(5ms));
    EXPECT_EQ(asksWhileInside, 1);
}

// Where even the fastest analysis can't keep the rate for a large picture (over 15 ms of the
// 16.7 of 60 fps), pictures in motion go to a second session at 5/8 of the size (800 × 450 of
// 1280 × 720), which starts with a key frame once every frame of the first is out, and the other
// way round; the first picture after a still spell and the refinements keep the full size. The
// smaller pictures end once their time, counted as the full size's (÷ 0.39), fits the rate again
// (under 10 ms).
TEST_F(VideoEncoderTest, PicturesInMotionGoSmallerWhileEvenTheFastestAnalysisCantKeepTheRate) {
    auto smallRecord = std::make_shared<FakeEncoderSession>();
    FakeEncoderSession& small = *smallRecord;
    std::vector<std::pair<int, int>> smallSizes;
    auto encoder = VideoEncoder::make(
        1280, 720, 60, Codec::h264, "balanced", std::nullopt,
        {.makeBackend = fake.factory(),
         .timers = clock,
         .makeSmallBackend = [&, inner = small.factory()](Codec codec, int width, int height, bool low) {
             smallSizes.emplace_back(width, height);
             return inner(codec, width, height, low);
         }});
    ASSERT_TRUE(encoder);
    // What the viewer gets: the picture's width with each key frame's configuration, 0 for the rest.
    std::vector<int> widths;
    encoder->onEncoded = [&](std::optional<VideoConfig> config, Bytes, bool) {
        widths.push_back(config ? config->width : 0);
    };
    std::size_t answeredFull = 0, answeredSmall = 0;
    const auto answerAll = [&] {
        for (; answeredFull < fake.submissions.size(); ++answeredFull) {
            fake.answer(answeredFull, fake.submissions[answeredFull].forced
                                          ? FakeEncoderSession::keyFrame(1280, 720)
                                          : FakeEncoderSession::deltaFrame());
        }
        for (; answeredSmall < small.submissions.size(); ++answeredSmall) {
            small.answer(answeredSmall, small.submissions[answeredSmall].forced
                                            ? FakeEncoderSession::keyFrame(800, 450)
                                            : FakeEncoderSession::deltaFrame());
        }
    };
    std::uint8_t shade = 0;
    const auto next = [&] {
        PixelBuffer picture = PixelBuffer::make(PixelFormat::bgra, 1280, 720);
        std::memset(picture.plane(0), ++shade, std::size_t(picture.stride(0)) * 720);
        return picture;
    };
    // One picture changed everywhere, answered `took` after it was handed over; the rest of a 60 fps frame.
    const auto frame = [&](std::chrono::milliseconds took) {
        encoder->encode(next(), true);
        clock->advance(took);
        answerAll();
        clock->advance(17ms - took);
        clock->runPending();
    };
    frame(30ms);
    for (int i = 0; i < 12; ++i) {
        frame(4ms);
    }
    // The quick analysis too slow: the fastest from the third on; 14 ms of it is slow, but keeps the rate.
    for (int i = 0; i < 3 + 10; ++i) {
        frame(14ms);
    }
    ASSERT_TRUE(smallSizes.empty());
    int slow = 0;
    while (smallSizes.empty() && slow < 20) {
        frame(16ms);
        ++slow;
    }
    EXPECT_GE(slow, 2) << "one slow picture alone changes nothing";
    ASSERT_EQ(smallSizes, (std::vector<std::pair<int, int>>{{800, 450}}));
    ASSERT_TRUE(small.submissions.empty());
    frame(5ms);
    ASSERT_EQ(small.submissions.size(), 1u);
    EXPECT_TRUE(small.submissions[0].forced) << "the smaller session begins with a key frame";
    EXPECT_EQ(small.submissions[0].picture.width(), 1280) << "the session scales the picture itself";
    for (int i = 0; i < 10; ++i) {
        frame(5ms);  // 12.8 ms as the full size's: still slow
    }
    EXPECT_EQ(small.submissions.size(), 11u);
    EXPECT_EQ(widths.end()[-11], 800);
    EXPECT_EQ(std::count(widths.end() - 10, widths.end(), 0), 10);

    // Still: the refinement comes at the full size, as a key frame.
    const std::size_t fullBefore = fake.submissions.size();
    clock->advance(100ms);
    ASSERT_EQ(fake.submissions.size(), fullBefore + 1);
    EXPECT_TRUE(fake.submissions.back().forced);
    answerAll();
    EXPECT_EQ(widths.back(), 1280);
    clock->advance(2s);
    answerAll();

    // Motion again: the first picture stays at the full size; the next, held while the first is
    // inside, goes to the smaller session once the first is out.
    const std::size_t smallBefore = small.submissions.size();
    const std::size_t fullAgain = fake.submissions.size();
    encoder->encode(next(), true);
    ASSERT_EQ(fake.submissions.size(), fullAgain + 1);
    clock->advance(17ms);
    encoder->encode(next(), true);
    EXPECT_EQ(small.submissions.size(), smallBefore)
        << "went in while a frame of the other session was inside";
    answerAll();
    ASSERT_EQ(small.submissions.size(), smallBefore + 1);
    EXPECT_TRUE(small.submissions.back().forced);
    answerAll();
    EXPECT_EQ(widths.end()[-2], 0);
    EXPECT_EQ(widths.back(), 800);
    clock->advance(17ms);

    // Fast enough again (2 ms: 5.1 as the full size's), smoothed over a few: back to the full size.
    const std::size_t fullBeforeBack = fake.submissions.size();
    int pictures = 0;
    while (fake.submissions.size() == fullBeforeBack && pictures < 20) {
        frame(2ms);
        ++pictures;
    }
    EXPECT_GE(pictures, 2) << "one quick picture alone changes nothing";
    EXPECT_LE(pictures, 8);
    ASSERT_EQ(fake.submissions.size(), fullBeforeBack + 1);
    EXPECT_TRUE(fake.submissions.back().forced);
    EXPECT_EQ(widths.back(), 1280);
}

// x265's time hardly follows the picture's size: an HEVC stream keeps its size however slow.
TEST_F(VideoEncoderTest, HevcPicturesKeepTheirSizeInMotion) {
    int smallMade = 0;
    auto encoder = VideoEncoder::make(
        1280, 720, 60, Codec::hevc, "balanced", std::nullopt,
        {.makeBackend = fake.factory(),
         .timers = clock,
         .makeSmallBackend = [&](Codec, int, int, bool) -> std::unique_ptr<EncoderBackend> {
             ++smallMade;
             return nullptr;
         }});
    ASSERT_TRUE(encoder);
    std::uint8_t shade = 0;
    for (int i = 0; i < 60; ++i) {
        PixelBuffer picture = PixelBuffer::make(PixelFormat::bgra, 1280, 720);
        std::memset(picture.plane(0), ++shade, std::size_t(picture.stride(0)) * 720);
        encoder->encode(picture, true);
        clock->advance(16ms);
        const std::size_t last = fake.submissions.size() - 1;
        fake.answer(last,
                    last == 0 ? FakeEncoderSession::keyFrame(1280, 720) : FakeEncoderSession::deltaFrame());
        clock->advance(1ms);
        clock->runPending();
    }
    EXPECT_EQ(fake.submissions.size(), 60u);
    EXPECT_EQ(smallMade, 0);
}

TEST_F(VideoEncoderTest, RefinesAnUnchangedPictureThreeTimes) {
    auto encoder = make();
    encoder->encode(picture(), true);
    fake.answer(0, FakeEncoderSession::keyFrame());
    const std::chrono::milliseconds gaps[] = {100ms, 250ms, 500ms};
    for (std::size_t i = 0; i < 3; ++i) {
        clock->advance(gaps[i] - 1ms);
        EXPECT_EQ(submitted(), i + 1);
        clock->advance(1ms);
        ASSERT_EQ(submitted(), i + 2);
        EXPECT_FALSE(submission(i + 1).forced);
        fake.answer(i + 1, FakeEncoderSession::deltaFrame());
    }
    clock->advance(10s);
    EXPECT_EQ(submitted(), 4u);
    // A fresh picture restarts the count and voids the older timers.
    encoder->encode(picture(), true);
    fake.answer(4, FakeEncoderSession::deltaFrame());
    clock->advance(100ms);
    EXPECT_EQ(submitted(), 6u);
}

// Pictures that keep coming at a steady pace, the gaps varying by up to a third, never find the
// session busy with a refinement of the one before; once they stop, the three refinements follow.
TEST_F(VideoEncoderTest, AFreshPictureNeverWaitsBehindARefinement) {
    auto encoder = make();
    const std::chrono::milliseconds gaps[] = {100ms, 133ms, 117ms, 125ms, 104ms, 130ms, 111ms};
    std::size_t answered = 0;
    int collisions = 0;
    for (int i = 0; i < 15; ++i) {
        // What came in since the last picture and is still inside is a refinement; a pace shows
        // from the third picture on.
        if (i >= 3) {
            collisions += int(submitted() - answered);
        }
        while (answered < submitted()) {
            fake.answer(answered, FakeEncoderSession::deltaFrame());
            ++answered;
        }
        encoder->encode(picture(), true);
        ASSERT_EQ(submitted(), answered + 1);
        fake.answer(answered,
                    answered == 0 ? FakeEncoderSession::keyFrame() : FakeEncoderSession::deltaFrame());
        ++answered;
        clock->advance(gaps[i % std::size(gaps)]);
    }
    EXPECT_EQ(collisions, 0);
    const std::size_t fresh = answered;
    for (int step = 0; step < 40; ++step) {
        clock->advance(50ms);
        while (answered < submitted()) {
            fake.answer(answered, FakeEncoderSession::deltaFrame());
            ++answered;
        }
    }
    EXPECT_EQ(submitted() - fresh, 3u);
}

// The repeat 0.1 s after a change is pointless once a newer picture arrives: the session is told
// so and skips it, and the newer one goes in at once.
TEST_F(VideoEncoderTest, ANewPictureSupersedesAPendingRepeat) {
    auto encoder = make();
    encoder->encode(picture(), true);
    fake.answer(0, FakeEncoderSession::keyFrame());
    clock->advance(100ms);
    ASSERT_EQ(submitted(), 2u);
    ASSERT_TRUE(submission(1).wanted);
    EXPECT_TRUE(submission(1).wanted());
    const PixelBuffer newer = picture();
    encoder->encode(newer, true);
    ASSERT_EQ(submitted(), 3u);
    EXPECT_EQ(submission(2).picture.plane(0), newer.plane(0));
    EXPECT_FALSE(submission(2).wanted) << "a new picture is never skipped";
    EXPECT_FALSE(submission(1).wanted());
    // The skipped repeat comes back as dropped and nothing is lost or sent twice.
    fake.answer(1, EncoderBackend::Output::droppedFrame());
    fake.answer(2, FakeEncoderSession::deltaFrame());
    EXPECT_EQ(submitted(), 3u);
    clock->advance(100ms);
    ASSERT_EQ(submitted(), 4u);
    EXPECT_EQ(submission(3).picture.plane(0), newer.plane(0));
}

// In motion a new picture that goes in behind another waits a whole encode while the screen
// moves on: once a newer one has come, it is skipped at its turn and the newest goes in instead,
// so no picture is encoded with content older than the last one captured before its encode.
TEST_F(VideoEncoderTest, APictureWaitingBehindAnotherIsSkippedOnceANewerCame) {
    auto encoder = make();
    const PixelBuffer first = picture(), second = picture(), third = picture();
    encoder->encode(first, true);
    encoder->encode(second, true);
    ASSERT_EQ(submitted(), 2u);
    EXPECT_FALSE(submission(0).forced && submission(0).wanted) << "a key frame is never skipped";
    ASSERT_TRUE(submission(1).wanted) << "waits behind the first";
    EXPECT_TRUE(submission(1).wanted());
    encoder->encode(third, true);  // held: two are inside
    EXPECT_FALSE(submission(1).wanted());
    fake.answer(0, FakeEncoderSession::keyFrame());
    ASSERT_EQ(submitted(), 3u);
    EXPECT_EQ(submission(2).picture.plane(0), third.plane(0));
    ASSERT_TRUE(submission(2).wanted);
    EXPECT_TRUE(submission(2).wanted()) << "the newest is never skipped";
    // The session skips the overtaken one; the newest comes out and is refined as usual.
    fake.answer(1, EncoderBackend::Output::droppedFrame());
    fake.answer(2, FakeEncoderSession::deltaFrame());
    EXPECT_EQ(delivered.size(), 2u);
    clock->advance(100ms);
    ASSERT_EQ(submitted(), 4u);
    EXPECT_EQ(submission(3).picture.plane(0), third.plane(0));
}

// A change after a still spell that finds the session idle may be encoded on the thread that
// brought it; key frames, pictures in motion, pictures behind another and refinements go to the
// session's own thread.
TEST_F(VideoEncoderTest, OnlyAChangeAfterAStillSpellMayBeEncodedWhereItCame) {
    auto encoder = make();
    struct Step {
        const char* name;
        std::chrono::milliseconds after;  // since the picture before
        bool answerFirst;                 // the session is idle when it comes
        bool here;
    };
    const Step steps[] = {
        {"the first picture, a key frame", 0ms, true, false},
        {"after a still spell", 60ms, true, true},
        {"in motion", 16ms, true, false},
        {"after a still spell, behind another", 60ms, false, false},
        {"after a still spell again", 60ms, true, true},
    };
    std::size_t answered = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock->advance(step.after);
        while (step.answerFirst && answered < submitted()) {
            fake.answer(answered,
                        answered == 0 ? FakeEncoderSession::keyFrame() : FakeEncoderSession::deltaFrame());
            ++answered;
        }
        const std::size_t before = submitted();
        encoder->encode(picture(), true);
        ASSERT_EQ(submitted(), before + 1);
        EXPECT_EQ(submission(before).here, step.here);
    }
    while (answered < submitted()) {
        fake.answer(answered++, FakeEncoderSession::deltaFrame());
    }
    clock->advance(100ms);
    ASSERT_EQ(submitted(), answered + 1) << "a refinement";
    EXPECT_FALSE(submission(answered).here);
}

TEST_F(VideoEncoderTest, ErrorsFailTheEncoderOnTheThirdInARow) {
    struct Case {
        std::vector<int> statuses;  // per output; 1 stands for a delivered frame
        bool fails;
        std::string message;
    };
    const Case cases[] = {
        {{-1, -1, 1, -1, -1}, false, ""},
        {{-1, -1, -1}, true, "VideoToolbox error -1"},
        {{EncoderBackend::invalidSessionError}, true, "VideoToolbox error -12903"},
        {{0, 0, 0}, true, "VideoToolbox error 0"},  // no frame and no dropped flag counts as an error
    };
    for (const auto& c : cases) {
        fake.submissions.clear();
        failures.clear();
        auto encoder = make();
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            encoder->encode(picture(), true);
            ASSERT_EQ(submitted(), i + 1);
            const int status = c.statuses[i];
            fake.answer(i, status == 1 ? FakeEncoderSession::keyFrame()
                                       : (status == 0 ? EncoderBackend::Output{}
                                                      : EncoderBackend::Output::error(status)));
        }
        EXPECT_EQ(failures.size(), c.fails ? 1u : 0u) << c.message;
        if (c.fails) {
            EXPECT_EQ(failures[0], c.message);
            encoder->encode(picture(), true);  // a failed encoder takes nothing
            EXPECT_EQ(submitted(), c.statuses.size());
        }
    }
}

TEST_F(VideoEncoderTest, RefusedSubmissionsCountAndKeepTheKeyFlag) {
    auto encoder = make();
    fake.immediateStatuses = {-5};
    encoder->encode(picture(), true);
    EXPECT_EQ(submitted(), 0u);
    encoder->encode(picture(), true);
    ASSERT_EQ(submitted(), 1u);
    EXPECT_TRUE(submission(0).forced);  // the refused key frame is asked for again
    fake.immediateStatuses = {EncoderBackend::invalidSessionError};
    encoder->encode(picture(), true);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "VideoToolbox error -12903");
}

TEST_F(VideoEncoderTest, DroppedForcedFrameRaisesTheFlagAgain) {
    auto encoder = make();
    encoder->encode(picture(), true);
    fake.answer(0, EncoderBackend::Output::droppedFrame());
    encoder->encode(picture(), true);
    ASSERT_EQ(submitted(), 2u);
    EXPECT_TRUE(submission(1).forced);
    EXPECT_TRUE(failures.empty());
}

TEST_F(VideoEncoderTest, StallFailsOnTheNextSubmission) {
    auto encoder = make();
    encoder->encode(picture(), true);
    fake.answer(0, FakeEncoderSession::keyFrame());
    encoder->encode(picture(), true);  // one inside, never answered
    clock->advance(2s);
    encoder->encode(picture(), true);  // 2 s is not yet a stall
    EXPECT_TRUE(failures.empty());
    clock->advance(1s);
    encoder->encode(picture(), true);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "no answer for 3 s with 2 frames inside");
    EXPECT_TRUE(encoder->hasProduced());
}

TEST_F(VideoEncoderTest, StallMessageCountsTheFramesInside) {
    auto encoder = make();
    encoder->encode(picture(), true);
    fake.answer(0, FakeEncoderSession::keyFrame());
    encoder->encode(picture(), true);
    clock->advance(3s);
    encoder->encode(picture(), true);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "no answer for 3 s with 1 frames inside");
}

TEST_F(VideoEncoderTest, ReleaseInvalidatesTheSession) {
    auto encoder = make();
    encoder->encode(picture(), true);
    encoder.reset();
    VideoEncoder::drainRetired();
    EXPECT_TRUE(fake.invalidated);
    // Flushing and closing the library never holds up the thread that let the encoder go.
    EXPECT_NE(fake.releasedOn, std::this_thread::get_id());
    fake.answer(0, FakeEncoderSession::keyFrame());  // a late answer finds no encoder
    EXPECT_TRUE(delivered.empty());
}

TEST_F(VideoEncoderTest, LogsCreationRefusalsAndFailure) {
    SyntheticTesting::LogCapture logs;
    auto encoder = make("speed", 30);
    fake.refuseLowLatency = true;
    auto fallback = make("quality", 60);
    encoder->encode(picture(), true);
    fake.answer(0, EncoderBackend::Output::error(-7));
    fake.immediateStatuses = {EncoderBackend::invalidSessionError};
    encoder->encode(picture(), true);
    fake.refuseCreation = true;
    EXPECT_FALSE(make());
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "Encoder h264 64×64 @30 3000 kbps speed, low-latency, qp ≤ 40",
                                "Encoder h264 64×64 @60 10000 kbps quality, qp ≤ 30",
                                "Encoder: frame refused (-7)",
                                "Encoder h264 64×64 failed: VideoToolbox error -12903",
                                "Encoder create failed",
                            }));
}

// Rate adaptation: the encoder follows the session's measured rate down at once and climbs back
// by quarters.
class VideoEncoderRateTest : public VideoEncoderTest {
protected:
    // A 1920 × 1080 "balanced" encoder at 60 fps starts at 14929920.
    void SetUp() override {
        encoder = VideoEncoder::make(1920, 1080, 60, Codec::h264, "balanced", std::nullopt,
                                     {.makeBackend = fake.factory(), .timers = clock});
        ASSERT_TRUE(encoder);
        ASSERT_EQ(encoder->bitrate(), 14929920);
    }

    // `count` outputs spread over the last second.
    void produce(int count) {
        for (int i = 0; i < count; ++i) {
            encoder->encode(picture(), true);
            fake.answer(submitted() - 1, FakeEncoderSession::deltaFrame());
            clock->advance(std::chrono::microseconds(1000000 / std::max(count, 1) - 100));
        }
    }

    struct Change {
        std::int64_t average;
        std::int64_t bytesPerSecond;
        std::int64_t qp;
    };

    std::optional<Change> adapt(std::optional<std::int64_t> suggestion) {
        const std::size_t before = fake.properties.size();
        encoder->adaptBitrate(suggestion);
        if (fake.properties.size() == before) {
            return std::nullopt;
        }
        EXPECT_EQ(fake.properties.size(), before + 3);
        EXPECT_EQ(fake.properties[before].first, Property::averageBitRate);
        EXPECT_EQ(fake.properties[before + 1].first, Property::dataRateLimits);
        EXPECT_EQ(fake.properties[before + 2].first, Property::maxAllowedFrameQP);
        return Change{std::get<std::int64_t>(fake.properties[before].second),
                      std::get<EncoderBackend::DataRateLimit>(fake.properties[before + 1].second).bytes,
                      std::get<std::int64_t>(fake.properties[before + 2].second)};
    }

    std::shared_ptr<VideoEncoder> encoder;
};

TEST_F(VideoEncoderRateTest, CutsToTheSuggestionThenClimbsBack) {
    produce(60);
    auto cut = adapt(6000000);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->average, 6000000);
    EXPECT_EQ(cut->bytesPerSecond, 2000000);
    EXPECT_EQ(cut->qp, 51);
    EXPECT_EQ(encoder->linkBitrate(), 6000000);

    const std::int64_t climb[] = {7500000, 9375000, 11718750, 14648437, 14929920};
    for (const std::int64_t expected : climb) {
        clock->advance(400ms);
        EXPECT_FALSE(adapt(std::nullopt));  // too soon after the last change
        clock->advance(100ms);
        auto step = adapt(std::nullopt);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->average, expected);
        EXPECT_EQ(step->qp, expected == 14929920 ? 35 : 51);
    }
    EXPECT_EQ(encoder->linkBitrate(), 0);
    clock->advance(1s);
    EXPECT_FALSE(adapt(std::nullopt));  // at the starting rate nothing changes
}

TEST_F(VideoEncoderRateTest, ScalesTheSuggestionByTheOutputRate) {
    struct Case {
        int outputs;
        std::int64_t suggestion;
        std::int64_t expected;
    };
    const Case cases[] = {
        {3, 6000000, 1500000},
        {0, 6000000, 500000},
        {60, 200000, 200000},  // the suggestion wins over the 300000 floor
        {60, 30000000, 0},     // never above the starting rate: already there, no change
    };
    for (const auto& c : cases) {
        SetUp();
        clock->advance(5s);
        produce(c.outputs);
        auto change = adapt(c.suggestion);
        if (c.expected == 0) {
            EXPECT_FALSE(change) << c.suggestion;
            continue;
        }
        ASSERT_TRUE(change) << c.outputs << " outputs, " << c.suggestion;
        EXPECT_EQ(change->average, c.expected);
    }
}

TEST_F(VideoEncoderRateTest, TheDeadBandIsTenPercent) {
    // With 12 outputs a second a suggestion is taken as it is.
    struct Case {
        std::int64_t suggestion;
        bool changes;
    } cases[] = {
        {6600000, false},  // 10 % above 6000000
        {6660000, true},   // 11 % above
        {5400000, false},  // 10 % below
        {5340000, true},   // 11 % below
    };
    for (const auto& c : cases) {
        SetUp();
        produce(60);
        ASSERT_TRUE(adapt(6000000));
        clock->advance(1s);
        produce(12);
        EXPECT_EQ(adapt(c.suggestion).has_value(), c.changes) << c.suggestion;
    }
}

TEST_F(VideoEncoderRateTest, OnlyTheLastSecondsOutputsCount) {
    produce(6);
    clock->advance(300ms);
    produce(3);
    // 3 outputs in the last second, a quarter of 12: the suggestion is scaled to a quarter. The six
    // before them are between 1 and 2 s old and no longer count.
    const auto change = adapt(8000000);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->average, 2000000);
}

TEST_F(VideoEncoderRateTest, IgnoresSmallAndEarlyChanges) {
    produce(60);
    ASSERT_TRUE(adapt(6000000));
    // With 12 outputs a second the suggestion is taken as it is: 6500000 against the current
    // 6000000 differs by 500000, inside the 10 % dead band.
    produce(12);
    EXPECT_FALSE(adapt(6500000));
    ASSERT_TRUE(adapt(3000000));
    // A large change 0.1 s after the previous one waits; 0.3 s after it, it applies.
    clock->advance(100ms);
    EXPECT_FALSE(adapt(1000000));
    clock->advance(200ms);
    EXPECT_TRUE(adapt(1000000));
}

// A backend whose close takes a while, counting the instances alive at once.
class SlowClosingBackend final : public EncoderBackend {
public:
    explicit SlowClosingBackend(std::atomic<int>& alive, std::atomic<int>& most) : alive_(alive) {
        const int now = ++alive_;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
    ~SlowClosingBackend() override { --alive_; }
    bool setProperty(Property, const Value&) override { return true; }
    bool prepare() override { return true; }
    int encode(PixelBuffer, std::int64_t, bool, OutputHandler) override { return 0; }
    void completeFrames() override {}
    void invalidate() override { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

private:
    std::atomic<int>& alive_;
};

// Opening and closing faster than closed encoders are released, from the main thread and from
// another (a resize replaces the encoder), never holds more encoders than the session's places.
TEST(VideoEncoderBudget, ChurnNeverHoldsMoreEncodersThanTheSessionsPlaces) {
    std::atomic<int> alive = 0;
    std::atomic<int> most = 0;
    const auto budget = std::make_shared<EncoderBudget>(10);
    const VideoEncoder::Environment environment{
        .makeBackend = [&](Codec, int, int, bool) -> std::unique_ptr<EncoderBackend> {
            return std::make_unique<SlowClosingBackend>(alive, most);
        },
        .timers = std::make_shared<Testing::ManualExecutor>(),
        .budget = budget,
    };
    const auto churn = [&] {
        std::shared_ptr<VideoEncoder> kept;
        for (int i = 0; i < 60; ++i) {
            auto next = VideoEncoder::make(64, 64, 60, Codec::h264, "balanced", std::nullopt, environment);
            ASSERT_TRUE(next) << i;
            kept = std::move(next);  // the one it replaces goes to be closed
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    VideoEncoder::drainRetired();
    EXPECT_LE(most.load(), 10);
    EXPECT_GE(most.load(), 3) << "the churn ran ahead of the closing";
    EXPECT_EQ(alive.load(), 0);
    EXPECT_EQ(budget->taken(), 0);
    EXPECT_LE(budget->mostTaken(), 10);
}

// A place refused by the shared budget (the key's) is not kept from the session's own: after any
// number of refusals the session gets a place as soon as the key has room again.
TEST(VideoEncoderBudget, ASharedRefusalGivesTheSessionsOwnPlaceBack) {
    const auto key = std::make_shared<EncoderBudget>(1);
    EncoderBudget session(3, key), sibling(3, key);
    ASSERT_TRUE(sibling.tryAcquire());
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(session.tryAcquire()) << i;
    }
    EXPECT_EQ(session.taken(), 0);
    sibling.release();
    EXPECT_TRUE(session.tryAcquire());
    EXPECT_EQ(session.taken(), 1);
    EXPECT_EQ(key->taken(), 1);
}

}  // namespace
}  // namespace Pravio
