// Drawing the built-in synthetic desktop at 2560 × 1440 against the frame interval at the synthetic
// source's rate cap: the renderer must leave most of a core free. A plain fill of the same buffer is
// the floor any renderer pays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/base/CairoHandles.h"
#include "host/base/PixelBufferPool.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticRenderer.h"
#include "host/synthetic/SyntheticSource.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;

constexpr int width = 2560;
constexpr int height = 1440;

// Best of several rounds, in milliseconds per frame.
template <class Draw>
double millisecondsPerFrame(Draw draw) {
    constexpr int frames = 60;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < frames; ++i) {
            // The tick runs on from round to round, so round 2, frame 5 draws tick 125, and the
            // whole run covers 0 to 299 without drawing the same moment twice.
            draw(static_cast<std::int64_t>(round * frames + i));
        }
        // The mean of a whole round is compared, not single frames, so one quick frame cannot set
        // the figure. The starting value of 1e9 gives way to the first round.
        best =
            std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames);
    }
    return best;
}

}  // namespace

int main() {
    const auto host = SyntheticHost::make(std::nullopt);
    const auto pool = PixelBufferPool::make(PixelFormat::bgra, width, height);
    // Window 101 must exist in the host, since its fields are set right below and it is the one
    // the window measurement draws.
    const auto notes = host->findWindow(101);
    notes->typed = "milk, eggs, bread";
    notes->pointer = SyntheticWindow::Position{0.4, 0.6};

    const double fill = millisecondsPerFrame([&](std::int64_t) {
        PixelBuffer buffer = pool->acquireForOverwrite();
        // The byte written is 2560 & 0xFF, which is 0. Stride times height also covers any padding
        // at the row ends, so the whole plane is touched.
        std::memset(buffer.plane(0), static_cast<int>(buffer.width() & 0xFF),
                    static_cast<std::size_t>(buffer.stride(0)) * buffer.height());
    });
    const double display = millisecondsPerFrame([&](std::int64_t tick) {
        PixelBuffer buffer = pool->acquireForOverwrite();
        // The context is declared after the buffer it draws into, so it is destroyed first, while
        // this frame still holds the buffer.
        CairoContext context = contextOver(buffer);
        drawDesktop(context.get(), nullptr, true, tick, host->windows(), host->displayImage(), width, height);
    });
    const double window = millisecondsPerFrame([&](std::int64_t tick) {
        PixelBuffer buffer = pool->acquireForOverwrite();
        CairoContext context = contextOver(buffer);
        drawDesktop(context.get(), notes.get(), false, tick, host->windows(), host->displayImage(), width,
                    height);
    });
    // A demo display picture smaller than the stream, scaled up to cover it every frame.
    const std::optional<PixelBuffer> picture = PixelBuffer::make(PixelFormat::bgra, 1920, 1080);
    // 1920 × 1080 and 2560 × 1440 have the same shape, so covering the stream enlarges the picture
    // by 4/3 both ways.
    const double backdrop = millisecondsPerFrame([&](std::int64_t tick) {
        PixelBuffer buffer = pool->acquireForOverwrite();
        CairoContext context = contextOver(buffer);
        drawDesktop(context.get(), nullptr, true, tick, host->windows(), picture, width, height);
    });
    // 1000.0 keeps the division in floating point: a cap of 60, for example, would give 16.667 ms
    // and not 16.
    const double interval = 1000.0 / SyntheticSource::maxFPS;

    std::printf("BENCH synthetic_fill_2560x1440 %.3f ms\n", fill);
    std::printf("BENCH synthetic_draw_display_2560x1440 %.3f ms\n", display);
    std::printf("BENCH synthetic_draw_window_2560x1440 %.3f ms\n", window);
    std::printf("BENCH synthetic_draw_demo_picture_2560x1440 %.3f ms\n", backdrop);
    std::printf("BENCH synthetic_frame_interval_%dfps %.3f ms\n", SyntheticSource::maxFPS, interval);
    // A share of 0.25 would mean that drawing one frame takes a quarter of the time until the next
    // is due.
    std::printf("BENCH synthetic_display_share_of_interval %.3f ratio\n", display / interval);
    std::printf("BENCH synthetic_window_share_of_interval %.3f ratio\n", window / interval);
    std::printf("BENCH synthetic_demo_picture_share_of_interval %.3f ratio\n", backdrop / interval);
    return 0;
}
