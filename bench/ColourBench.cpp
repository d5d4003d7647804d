// The streams' colour conversion, which rounds every value to the nearest level both ways, against
// libyuv's BT.601 conversions on the same 1080p picture, each the median of many runs on one
// thread; and how far a flat colour comes back from each round trip, over every colour.
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "shared/base/StreamColours.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;

double medianMs(const std::function<void()>& run) {
    std::vector<double> times;
    for (int i = 0; i < 41; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + 20, times.end());
    return times[20];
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
    const double oursToI420 = medianMs([&] {
        StreamColours::toI420(bgra.data(), width * 4, y.data(), width, u.data(), width / 2, v.data(),
                              width / 2, width, height);
    });
    const double libyuvToI420 = medianMs([&] {
        libyuv::ARGBToI420(bgra.data(), width * 4, y.data(), width, u.data(), width / 2, v.data(), width / 2,
                           width, height);
    });
    const double oursToBGRA = medianMs([&] {
        StreamColours::toBGRA(y.data(), width, u.data(), width / 2, v.data(), width / 2, back.data(),
                              width * 4, width, height);
    });
    const double libyuvToBGRA = medianMs([&] {
        libyuv::I420ToARGB(y.data(), width, u.data(), width / 2, v.data(), width / 2, back.data(), width * 4,
                           width, height);
    });
    // Flat 2×2 blocks of every colour (every level of red, every third of green and blue).
    int oursWorst = 0, libyuvWorst = 0;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; g += 3) {
            for (int b = 0; b < 256; b += 3) {
                std::uint8_t block[16], luma[4], cb, cr, out[16];
                for (int p = 0; p < 4; ++p) {
                    block[p * 4] = std::uint8_t(b), block[p * 4 + 1] = std::uint8_t(g);
                    block[p * 4 + 2] = std::uint8_t(r), block[p * 4 + 3] = 0xFF;
                }
                StreamColours::toI420(block, 8, luma, 2, &cb, 1, &cr, 1, 2, 2);
                StreamColours::toBGRA(luma, 2, &cb, 1, &cr, 1, out, 8, 2, 2);
                oursWorst =
                    std::max({oursWorst, std::abs(out[0] - b), std::abs(out[1] - g), std::abs(out[2] - r)});
                libyuv::ARGBToI420(block, 8, luma, 2, &cb, 1, &cr, 1, 2, 2);
                libyuv::I420ToARGB(luma, 2, &cb, 1, &cr, 1, out, 8, 2, 2);
                libyuvWorst =
                    std::max({libyuvWorst, std::abs(out[0] - b), std::abs(out[1] - g), std::abs(out[2] - r)});
            }
        }
    }
    std::printf("BENCH colours_to_i420_1080p_ours %.3f ms\n", oursToI420);
    std::printf("BENCH colours_to_i420_1080p_libyuv %.3f ms\n", libyuvToI420);
    std::printf("BENCH colours_to_i420_vs_libyuv %.3f ratio\n", oursToI420 / libyuvToI420);
    std::printf("BENCH colours_to_bgra_1080p_ours %.3f ms\n", oursToBGRA);
    std::printf("BENCH colours_to_bgra_1080p_libyuv %.3f ms\n", libyuvToBGRA);
    std::printf("BENCH colours_to_bgra_vs_libyuv %.3f ratio\n", oursToBGRA / libyuvToBGRA);
    std::printf("BENCH colours_round_trip_worst_ours %d levels\n", oursWorst);
    std::printf("BENCH colours_round_trip_worst_libyuv %d levels\n", libyuvWorst);
    return 0;
}
