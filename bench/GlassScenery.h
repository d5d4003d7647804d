#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace Pravio::Bench {

// The glass bench's motion scenery, twice `windowWidth` wide: soft colour fields, fine grain and
// stripes, periodic in x over the window's width so the wrap of a scroll is seamless, somewhere
// between a video and a desktop. Grain of `amplitude` from `seed` on top, where asked, makes the
// scenery of noise-like motion. Pixels 0x00RRGGBB, row after row.
inline std::vector<std::uint32_t> glassScenery(int windowWidth, int height, int seed = 0, int amplitude = 0) {
    const int width = windowWidth * 2;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    std::mt19937 random(7);
    std::mt19937 grained(static_cast<std::uint32_t>(seed));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = 2 * M_PI * (x % windowWidth) / windowWidth;
            const double v = 2 * M_PI * y / height;
            const int r = int(128 + 90 * std::sin(3 * u + v));
            const int g = int(128 + 90 * std::sin(2 * u - 2 * v + 1));
            const int b = int(128 + 90 * std::sin(5 * u + 3 * v + 2));
            int grain = int(random() % 24) - 12;
            if (amplitude > 0) {
                grain += int(grained() % unsigned(2 * amplitude + 1)) - amplitude;
            }
            const bool stripe = ((x % windowWidth) / 24 + y / 24) % 7 == 0;
            const auto clamp = [&](int c) { return std::uint32_t(std::clamp(c + grain, 0, 255)); };
            pixels[static_cast<std::size_t>(y) * width + x] =
                stripe ? 0xF0F0F0 : (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
        }
    }
    return pixels;
}

}  // namespace Pravio::Bench
