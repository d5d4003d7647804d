#pragma once

#include <array>
#include <cstddef>

namespace Pravio {

// Each frame's quantiser for a library encoder run at a constant quantiser. The libraries' own
// average-rate control first analyses every picture whole at a quarter of its size, which costs
// as much for a changed word as for a new screen; this keeps the average rate, the peak limit and
// the quantiser cap by a model of the frames instead: a frame's size halves for every six
// quantiser steps, and a fresh picture's grows with the share of its blocks that changed.
// Frames are counted at the expected rate, as the libraries count them.
class FrameQuantiser {
public:
    enum class Kind {
        key,     // coded whole, with nothing to refer to
        fresh,   // a new picture, coded where it changed
        repeat,  // the same picture again, to sharpen what stayed coarse
    };

    struct Limits {
        double fps = 30;
        double averageBitsPerSecond = 2000000;
        double peakBitsPerSecond = 4000000;  // refills the peak buffer
        double bufferBits = 4000000;
        int coarsest = 51;  // the cap, which gives way only where the peak buffer would run dry
    };

    // The finest quantiser any frame gets: finer adds bytes to every changed block without
    // showing on a screen.
    static constexpr int finest = 11;
    static constexpr int coarsestAllowed = 51;

    // `pixels`: of a whole picture, for the first guess at what frames cost.
    FrameQuantiser(double pixels, const Limits& limits);

    // New limits from the next frame on; what was saved or owed carries over within them.
    void setLimits(const Limits& limits);
    // The quantiser for the next frame. `share`: of the blocks that changed, for a fresh picture.
    int choose(Kind kind, double share) const;
    // What the frame chosen last came to.
    void learn(Kind kind, double share, int qp, std::size_t bytes);
    // The quantiser of the last frame coded, 0 before any.
    int lastQuantiser() const { return lastQP_; }

private:
    double perFrame() const;
    double creditCap() const;
    double bufferBytes() const;
    // The quantiser at which a frame of `kind` and `share` is predicted to take `bytes`.
    double quantiserFor(Kind kind, double share, double bytes) const;

    Limits limits_;
    // By kind: a frame's predicted size at quantiser 0 for a whole picture's worth of blocks.
    std::array<double, 3> complexity_{};
    double credit_ = 0;   // bytes the average rate has saved up, negative when overspent
    double fill_ = 0;     // bytes in the peak buffer
    int lastQP_ = 0;      // of the last frame coded, 0 before any
    int sinceFiner_ = 0;  // frames since one came out finer than the frame before it
};

}  // namespace Pravio
