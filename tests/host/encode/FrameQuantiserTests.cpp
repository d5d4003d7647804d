#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/encode/FrameQuantiser.h"

namespace Pravio {
namespace {

using Kind = FrameQuantiser::Kind;

constexpr double pixels = 2048.0 * 1152;

// A library whose frames follow the model exactly, at `scale` times the quantiser's first guess.
std::size_t frameBytes(double scale, Kind kind, double share, int qp) {
    const double whole = kind == Kind::key ? pixels : pixels * 0.5;
    return static_cast<std::size_t>(scale * whole * std::max(share, 1.0 / 1024) * std::exp2(-qp / 6.0)) + 40;
}

FrameQuantiser::Limits limits(double averageBits, int cap = 51) {
    return {.fps = 60,
            .averageBitsPerSecond = averageBits,
            .peakBitsPerSecond = averageBits * 8 / 3,
            .bufferBits = averageBits * 8 / 3,
            .coarsest = cap};
}

struct Frames {
    std::vector<int> qps;
    std::vector<std::size_t> bytes;
    double bytesFrom(std::size_t from) const {
        double total = 0;
        for (std::size_t i = from; i < bytes.size(); ++i) {
            total += double(bytes[i]);
        }
        return total;
    }
};

Frames encode(FrameQuantiser& q, int frames, double scale, Kind kind, double share) {
    Frames r;
    for (int i = 0; i < frames; ++i) {
        const int qp = q.choose(kind, share);
        const std::size_t bytes = frameBytes(scale, kind, share, qp);
        q.learn(kind, share, qp, bytes);
        r.qps.push_back(qp);
        r.bytes.push_back(bytes);
    }
    return r;
}

// Motion that costs what the average rate allows, less or far more: the rate is kept wherever the
// quantiser can keep it, and a picture too plain to fill it comes out as fine as frames get.
TEST(FrameQuantiser, KeepsTheAverageRateThroughMotion) {
    struct Case {
        std::string name;
        double scale;
        bool fillsTheRate;
    };
    const std::vector<Case> cases = {{"busy", 10, true}, {"ordinary", 1, true}, {"plain", 0.001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double rate = 17000000;
        FrameQuantiser q(pixels, limits(rate));
        const Frames r = encode(q, 600, c.scale, Kind::fresh, 0.6);
        const double perSecond = r.bytesFrom(300) / 5;  // the last 300 frames, 5 s at 60 fps
        if (c.fillsTheRate) {
            EXPECT_NEAR(perSecond, rate / 8, rate / 8 * 0.15);
        } else {
            EXPECT_LT(perSecond, rate / 8 * 0.5);
            EXPECT_EQ(r.qps.back(), FrameQuantiser::finest);
        }
    }
}

// The cap holds while the peak buffer allows it; past that the buffer wins, so a picture the cap
// would make huge can't flood the link.
TEST(FrameQuantiser, HoldsTheCapUntilThePeakBufferWouldRunDry) {
    const double rate = 6000000;
    FrameQuantiser capped(pixels, limits(rate, 35));
    const Frames ordinary = encode(capped, 300, 3, Kind::fresh, 0.6);
    EXPECT_LE(*std::max_element(ordinary.qps.begin(), ordinary.qps.end()), 35);

    FrameQuantiser tight(pixels, limits(rate, 20));
    const Frames busy = encode(tight, 600, 3, Kind::fresh, 0.6);
    EXPECT_GT(*std::max_element(busy.qps.begin(), busy.qps.end()), 20);
    // Over the last five seconds no more than the peak rate (plus the one buffer) got through.
    const double peakBytes = rate * 8 / 3 / 8;
    EXPECT_LE(busy.bytesFrom(300), peakBytes * 5 + peakBytes);
}

// A cut shrinks the frames within a few frames, a raise lets them grow again.
TEST(FrameQuantiser, FollowsRateChangesWithinAFewFrames) {
    FrameQuantiser q(pixels, limits(17000000));
    const Frames before = encode(q, 120, 1, Kind::fresh, 0.6);
    q.setLimits(limits(1700000));
    const Frames cut = encode(q, 120, 1, Kind::fresh, 0.6);
    q.setLimits(limits(17000000));
    const Frames raised = encode(q, 120, 1, Kind::fresh, 0.6);
    const double each = before.bytesFrom(60) / 60;
    EXPECT_LT(double(cut.bytes[5]), each / 4);
    EXPECT_NEAR(cut.bytesFrom(60) / 60, each / 10, each / 10 * 0.2);
    EXPECT_GT(double(raised.bytes[10]), each / 2);
}

// A small change comes out no finer than the frame before it, which would code every block that
// stayed again, but for one step now and then, so that lasting motion still comes down from a busy
// spell; a repeat is never coarser, which would add nothing; a change of most of the screen and a
// repeat after a still spell take what the rate gives them.
TEST(FrameQuantiser, ASmallChangeKeepsTheQuantiserOfTheFrameItRefersTo) {
    FrameQuantiser q(pixels, limits(17000000));
    const Frames motion = encode(q, 60, 30, Kind::fresh, 0.6);
    const int coarse = motion.qps.back();
    ASSERT_GT(coarse, FrameQuantiser::finest + 6);
    EXPECT_LE(q.choose(Kind::fresh, 0.9), coarse);
    const Frames typing = encode(q, 60, 30, Kind::fresh, 0.002);
    int finer = 0;
    for (std::size_t i = 0; i < typing.qps.size(); ++i) {
        const int before = i == 0 ? coarse : typing.qps[i - 1];
        EXPECT_GE(typing.qps[i], before - 1) << "frame " << i;
        finer += typing.qps[i] < before ? 1 : 0;
    }
    EXPECT_GE(finer, 1);
    EXPECT_LE(finer, 2);
    // The screen stays still: repeats sharpen it step by step down to the finest.
    const Frames repeats = encode(q, 40, 0.05, Kind::repeat, 1);
    EXPECT_LT(repeats.qps.front(), typing.qps.back());
    EXPECT_TRUE(std::is_sorted(repeats.qps.rbegin(), repeats.qps.rend()));
    EXPECT_EQ(repeats.qps.back(), FrameQuantiser::finest);
    // Now a small change is as fine as the screen it lands on.
    EXPECT_EQ(q.choose(Kind::fresh, 0.002), FrameQuantiser::finest);
}

// A key frame after a still spell may spend all the rate saved meanwhile, where a fresh picture
// spends a quarter of it: the key frame is what every later frame builds on.
TEST(FrameQuantiser, AKeyFrameAfterAStillSpellTakesWhatWasSaved) {
    const double rate = 17000000;
    FrameQuantiser q(pixels, limits(rate));
    encode(q, 120, 0.01, Kind::repeat, 1);
    const double perFrame = rate / 8 / 60;
    const int keyQP = q.choose(Kind::key, 1);
    const double keyBytes = double(frameBytes(1, Kind::key, 1, keyQP));
    EXPECT_GT(keyBytes, 8 * perFrame) << "qp " << keyQP;
    EXPECT_LT(keyBytes, 17 * perFrame) << "qp " << keyQP;
}

// Motion that suddenly costs ten times as much moves the quantiser two steps a frame, while the
// peak buffer holds, instead of jumping to what the first busy frame alone would ask.
TEST(FrameQuantiser, AJumpInCostMovesTheQuantiserTwoStepsAFrame) {
    FrameQuantiser q(pixels, limits(17000000));
    const Frames calm = encode(q, 120, 1, Kind::fresh, 0.6);
    const Frames busy = encode(q, 10, 10, Kind::fresh, 0.6);
    int before = calm.qps.back();
    for (std::size_t i = 0; i < busy.qps.size(); ++i) {
        EXPECT_LE(std::abs(busy.qps[i] - before), 2) << "frame " << i;
        before = busy.qps[i];
    }
    EXPECT_GT(busy.qps.back(), calm.qps.back() + 2) << "it does follow the cost";
}

// Typing after motion comes down one step every 30 frames, not less often, until the rate binds.
TEST(FrameQuantiser, TypingAfterMotionComesDownEveryThirtyFrames) {
    FrameQuantiser q(pixels, limits(17000000));
    int before = encode(q, 60, 30, Kind::fresh, 0.6).qps.back();
    const Frames typing = encode(q, 120, 30, Kind::fresh, 0.002);
    std::vector<std::size_t> finer;
    for (std::size_t i = 0; i < typing.qps.size(); ++i) {
        if (typing.qps[i] < before) {
            finer.push_back(i);
        }
        before = typing.qps[i];
    }
    ASSERT_GE(finer.size(), 4u);
    for (std::size_t i = 1; i < finer.size(); ++i) {
        EXPECT_LE(finer[i] - finer[i - 1], 31u) << "steps at frames " << finer[i - 1] << " and " << finer[i];
    }
}

}  // namespace
}  // namespace Pravio
