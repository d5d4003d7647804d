/*
 * Checks that a scaled picture brought up to date from changed places alone equals the whole
 * source scaled afresh. Each run takes a picture, repaints some places of the source, records them
 * as the next reading and takes again. The second picture must lie in the same memory as the first
 * and match the reference sample for sample.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "host/x11/ScaledSnapshots.h"

namespace Pravio::X11 {
namespace {

// Fills a place in all three I420 planes with a pattern plus noise, at most 199 + 39, so a sample
// never wraps. Chroma bounds are rounded outwards: columns 101 to 109 touch chroma columns 50 to
// 54. The generator runs on between calls, so repainting a place gives it new noise.
void paint(const PixelBuffer& picture, std::mt19937& random, PixelRect place) {
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane ? 1 : 0;
        for (int y = place.y >> shift; y < (place.y + place.height + shift) >> shift; ++y) {
            for (int x = place.x >> shift; x < (place.x + place.width + shift) >> shift; ++x) {
                picture.plane(plane)[y * picture.stride(plane) + x] =
                    std::uint8_t((x * 3 + y * 5 + plane * 40) % 200 + random() % 40);
            }
        }
    }
}

// Compares row by row over the visible width, because strides may differ and the bytes past the
// width mean nothing. Both pictures must have the same size; only the first one's is read.
bool same(const PixelBuffer& a, const PixelBuffer& b) {
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane ? (a.width() + 1) / 2 : a.width();
        for (int y = 0; y < a.planeHeight(plane); ++y) {
            if (std::memcmp(a.plane(plane) + y * a.stride(plane), b.plane(plane) + y * b.stride(plane),
                            std::size_t(width)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// A kept picture reused after a change is the whole changed picture scaled, whether the change is
// scaled on the calling thread or in bands on the workers, and however the places overlap.
TEST(ScaledSnapshots, AReusedPictureIsTheWholeChangedPictureScaled) {
    struct Case {
        const char* name;
        std::vector<PixelRect> places;
    };
    const int w = 1280, h = 720;
    const std::vector<Case> cases{
        {"the right edge only", {{w - 3, 200, 3, 40}}},
        {"a single pixel at the bottom right", {{w - 1, h - 1, 1, 1}}},
        {"odd places side by side", {{101, 51, 9, 3}, {110, 51, 5, 3}, {104, 54, 1, 1}}},
        {"overlapping", {{300, 300, 200, 100}, {450, 350, 200, 100}, {0, 0, 1, 1}}},
        {"a whole row", {{0, 333, w, 1}}},
        {"a large part, on the workers", {{17, 9, 1100, 500}, {w - 41, h - 300, 41, 300}}},
    };
    for (const int helpers : {0, 2}) {
        BandWorkers workers(helpers);
        // From 1280x720 these are four fifths, three quarters, and a size whose two ratios differ:
        // 900/1280 is about 0.703 and 500/720 about 0.694.
        for (const auto& [width, height] : {std::pair{1024, 576}, std::pair{960, 540}, std::pair{900, 500}}) {
            const auto scaler = BandScaler::between(w, h, width, height);
            ASSERT_TRUE(scaler);
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(width) + " with " +
                             std::to_string(helpers) + " helpers");
                std::mt19937 random(3);
                PixelBuffer from = PixelBuffer::make(PixelFormat::i420, w, h);
                paint(from, random, {0, 0, w, h});
                FrameChanges changes;
                // The first reading names no places, as nothing was known of the frame before it.
                changes.add(std::nullopt);
                ScaledSnapshots snapshots(*scaler, 1);
                // The returned picture is gone at the end of this statement, so the test holds
                // none when it takes again. Only the address stays, for comparison.
                const std::uint8_t* const kept = snapshots.take(from, changes, workers).plane(0);

                for (const PixelRect& place : c.places) {
                    paint(from, random, place);
                }
                // Must name every place painted above: a sample changed but not listed could stay
                // stale in the reused picture.
                changes.add(c.places);
                const PixelBuffer reused = snapshots.take(from, changes, workers);
                PixelBuffer whole = PixelBuffer::make(PixelFormat::i420, width, height);
                scaler->scale(from, whole, {0, 0, width, height});
                // Without this check, a second take that scaled everything into new memory would
                // pass as well.
                EXPECT_EQ(reused.plane(0), kept);
                EXPECT_TRUE(same(reused, whole));
            }
        }
    }
}

}  // namespace
}  // namespace Pravio::X11
