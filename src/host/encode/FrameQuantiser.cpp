#include "host/encode/FrameQuantiser.h"

#include <algorithm>
#include <cmath>

namespace Pravio {

namespace {

// A frame spends this share of what the average rate saved up: in a steady run the savings settle
// at four frames' worth and each frame gets one, while after a still spell a change may take up
// to four frames' worth.
constexpr double spendShare = 0.25;
constexpr double savedFrames = 16;
// A change of a few blocks still codes the frame's headers and its runs of skipped blocks.
constexpr double leastShare = 1.0 / 1024;
// A frame never plans to empty the peak buffer: the model is only a guess.
constexpr double bufferMargin = 0.9;
// At least half of the picture changed: most blocks are coded anew anyway.
constexpr double wholeShare = 0.5;
// How far one fresh picture's quantiser moves from the frame before, but where the peak buffer
// needs more: pictures in motion cost more or less from frame to frame, and a quantiser that
// followed each would spend more bytes for a blurrier picture than a steady one.
constexpr int mostStep = 2;
// A small change finer than the frame it refers to codes every block that stayed again, a little
// sharper: in lasting motion the quantiser still comes down after a busy spell, one step at a time
// this many frames apart.
constexpr int framesBetweenFinerSteps = 30;

std::size_t index(FrameQuantiser::Kind kind) {
    return static_cast<std::size_t>(kind);
}

// The share of a whole picture's blocks a frame codes.
double blocksOf(FrameQuantiser::Kind kind, double share) {
    return kind == FrameQuantiser::Kind::fresh ? std::clamp(share, leastShare, 1.0) : 1.0;
}

}  // namespace

FrameQuantiser::FrameQuantiser(double pixels, const Limits& limits) : limits_(limits) {
    // About 0.05 bytes a pixel at quantiser 26 for a key frame of a desktop.
    const double whole = std::max(pixels, 1.0);
    complexity_[index(Kind::key)] = whole;
    complexity_[index(Kind::fresh)] = whole * 0.5;
    complexity_[index(Kind::repeat)] = whole * 0.1;
    credit_ = perFrame() / spendShare;
    fill_ = bufferBytes() * bufferMargin;
}

void FrameQuantiser::setLimits(const Limits& limits) {
    limits_ = limits;
    credit_ = std::clamp(credit_, -creditCap(), creditCap());
    fill_ = std::min(fill_, bufferBytes());
}

double FrameQuantiser::perFrame() const {
    return limits_.averageBitsPerSecond / 8 / std::max(limits_.fps, 1.0);
}

double FrameQuantiser::creditCap() const {
    return perFrame() * savedFrames;
}

double FrameQuantiser::bufferBytes() const {
    return limits_.bufferBits / 8;
}

double FrameQuantiser::quantiserFor(Kind kind, double share, double bytes) const {
    return 6 * std::log2(complexity_[index(kind)] * blocksOf(kind, share) / std::max(bytes, 1.0));
}

int FrameQuantiser::choose(Kind kind, double share) const {
    // A key frame is the whole picture, what every later frame builds on: it may take all that
    // was saved.
    const double target = std::max(credit_ * (kind == Kind::key ? 1.0 : spendShare), perFrame() * 0.05);
    const double room = std::max(fill_ * bufferMargin, bufferBytes() * 0.01);
    const int cap = std::clamp(limits_.coarsest, finest, coarsestAllowed);
    int qp = std::min(static_cast<int>(std::ceil(quantiserFor(kind, share, target))), cap);
    if (kind == Kind::fresh && lastQP_ > 0) {
        qp = std::clamp(qp, lastQP_ - mostStep, lastQP_ + mostStep);
    }
    qp = std::max(qp, static_cast<int>(std::ceil(quantiserFor(kind, share, room))));
    qp = std::clamp(qp, finest, coarsestAllowed);
    if (lastQP_ > 0) {
        // The library leaves a block as it was without a look only where the frame is no finer
        // than the one it refers to: a finer small change would code the whole screen again.
        if (kind == Kind::fresh && share < wholeShare) {
            qp = std::max(qp, sinceFiner_ >= framesBetweenFinerSteps ? lastQP_ - 1 : lastQP_);
        }
        // A repeat coarser than what it refines would add nothing.
        if (kind == Kind::repeat) {
            qp = std::min(qp, lastQP_);
        }
    }
    return qp;
}

void FrameQuantiser::learn(Kind kind, double share, int qp, std::size_t bytes) {
    const double size = static_cast<double>(bytes);
    credit_ = std::clamp(credit_ + perFrame() - size, -creditCap(), creditCap());
    fill_ =
        std::min(fill_ + limits_.peakBitsPerSecond / 8 / std::max(limits_.fps, 1.0), bufferBytes()) - size;
    sinceFiner_ = lastQP_ > 0 && qp < lastQP_ ? 0 : sinceFiner_ + 1;
    lastQP_ = qp;
    if (bytes == 0) {
        return;
    }
    const double sample = size * std::exp2(qp / 6.0) / blocksOf(kind, share);
    double& c = complexity_[index(kind)];
    // Quick to follow a busier picture, a little slower to trust a quieter one.
    c += (sample > c ? 0.7 : 0.4) * (sample - c);
}

}  // namespace Pravio
