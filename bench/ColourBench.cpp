// The streams' colour conversion, which rounds every value to the nearest level both ways, against
// libyuv's BT.601 conversions on the same 1080p picture on one thread, each the median of many
// runs; and how far a flat colour comes back from each round trip, over every colour. Our runs and
// libyuv's take turns, so that the load of a shared machine falls on both alike. The paths this
// machine has besides the one in use are timed too, for comparison.
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "shared/base/StreamColourPath.h"
#include "shared/base/StreamColours.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;

// The median time of each of `runs`, run in turn round after round.
std::vector<double> medianMs(const std::vector<std::function<void()>>& runs) {
    constexpr int rounds = 61;
    std::vector<std::vector<double>> times(runs.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const auto start = Clock::now();
            runs[i]();
            times[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::vector<double> medians;
    for (auto& each : times) {
        std::nth_element(each.begin(), each.begin() + rounds / 2, each.end());
        medians.push_back(each[rounds / 2]);
    }
    return medians;
}

}  // namespace

int main() {
    constexpr int width = 1920, height = 1080;
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4), back(bgra.size());
    std::vector<std::uint8_t> y(std::size_t(width) * height), u(y.size() / 4), v(y.size() / 4);
    // A desktop's mix: flat areas and edges.
    for (std::size_t i = 0; i < bgra.size(); ++i) {
        bgra[i] = static_cast<std::uint8_t>(((i / 4 / 97) * 53 + (i % 4) * 71) & 0xFF);
    }
    const auto toI420 = [&](StreamColourPath::ToI420 convert) {
        return [&, convert] {
            convert(bgra.data(), width * 4, y.data(), width, u.data(), width / 2, v.data(), width / 2, width,
                    height);
        };
    };
    const auto toBGRA = [&](StreamColourPath::ToBGRA convert) {
        return [&, convert] {
            convert(y.data(), width, u.data(), width / 2, v.data(), width / 2, back.data(), width * 4, width,
                    height);
        };
    };
    const auto libyuvToI420 = [&] {
        libyuv::ARGBToI420(bgra.data(), width * 4, y.data(), width, u.data(), width / 2, v.data(), width / 2,
                           width, height);
    };
    const auto libyuvToBGRA = [&] {
        libyuv::I420ToARGB(y.data(), width, u.data(), width / 2, v.data(), width / 2, back.data(), width * 4,
                           width, height);
    };
    const auto paths = StreamColourPath::available();
    for (const auto& path : paths.first(paths.size() - 1)) {
        const auto times = medianMs({toI420(path.toI420), toBGRA(path.toBGRA)});
        std::printf("BENCH colours_to_i420_1080p_%s %.3f ms\n", path.name, times[0]);
        std::printf("BENCH colours_to_bgra_1080p_%s %.3f ms\n", path.name, times[1]);
    }
    // What the program runs, through its own entry points, beside libyuv.
    const auto i420 = medianMs({toI420(StreamColours::toI420), libyuvToI420});
    const auto back420 = medianMs({toBGRA(StreamColours::toBGRA), libyuvToBGRA});

    // Flat 2×2 blocks of every colour (every level of red, every third of green and blue), a row of
    // them for each red, wide enough for the vector code.
    constexpr int steps = 86, blocks = steps * steps, wide = blocks * 2;
    std::vector<std::uint8_t> flat(std::size_t(wide) * 2 * 4), out(flat.size());
    std::vector<std::uint8_t> luma(std::size_t(wide) * 2), cb(blocks), cr(blocks);
    int oursWorst = 0, libyuvWorst = 0;
    const auto worstOf = [&](int worst) {
        for (std::size_t at = 0; at < flat.size(); at += 4) {
            for (int channel = 0; channel < 3; ++channel) {
                worst = std::max(worst, std::abs(out[at + channel] - flat[at + channel]));
            }
        }
        return worst;
    };
    for (int r = 0; r < 256; ++r) {
        for (int x = 0; x < wide; ++x) {
            for (int row = 0; row < 2; ++row) {
                std::uint8_t* pixel = &flat[(std::size_t(row) * wide + x) * 4];
                pixel[0] = std::uint8_t(x / 2 % steps * 3), pixel[1] = std::uint8_t(x / 2 / steps * 3);
                pixel[2] = std::uint8_t(r), pixel[3] = 0xFF;
            }
        }
        StreamColours::toI420(flat.data(), wide * 4, luma.data(), wide, cb.data(), blocks, cr.data(), blocks,
                              wide, 2);
        StreamColours::toBGRA(luma.data(), wide, cb.data(), blocks, cr.data(), blocks, out.data(), wide * 4,
                              wide, 2);
        oursWorst = worstOf(oursWorst);
        libyuv::ARGBToI420(flat.data(), wide * 4, luma.data(), wide, cb.data(), blocks, cr.data(), blocks,
                           wide, 2);
        libyuv::I420ToARGB(luma.data(), wide, cb.data(), blocks, cr.data(), blocks, out.data(), wide * 4,
                           wide, 2);
        libyuvWorst = worstOf(libyuvWorst);
    }
    std::printf("BENCH colours_to_i420_1080p_ours %.3f ms\n", i420[0]);
    std::printf("BENCH colours_to_i420_1080p_libyuv %.3f ms\n", i420[1]);
    std::printf("BENCH colours_to_bgra_1080p_ours %.3f ms\n", back420[0]);
    std::printf("BENCH colours_to_bgra_1080p_libyuv %.3f ms\n", back420[1]);
    std::printf("BENCH colours_round_trip_worst_libyuv %d levels\n", libyuvWorst);
    std::printf("BENCH colours_to_i420_vs_libyuv %.3f ratio\n", i420[0] / i420[1]);
    std::printf("BENCH colours_to_bgra_vs_libyuv %.3f ratio\n", back420[0] / back420[1]);
    std::printf("BENCH colours_round_trip_worst_ours %d levels\n", oursWorst);
    return 0;
}
