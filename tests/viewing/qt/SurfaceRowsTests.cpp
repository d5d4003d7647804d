// Only the rows that changed are converted into a kept picture: whatever the change, each picture
// the surface shows is the whole decoded picture.
#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <QImage>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/ManualExecutor.h"
#include "support/viewing/EncodedClip.h"
#include "viewing/VideoDecoder.h"
#include "viewing/qt/ChangedRows.h"
#include "viewing/qt/VideoSurface.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

// A 16×8 picture of one grey, with the given picture rows and chroma rows set apart.
struct Planes {
    std::shared_ptr<std::array<std::vector<std::uint8_t>, 3>> held =
        std::make_shared<std::array<std::vector<std::uint8_t>, 3>>(std::array<std::vector<std::uint8_t>, 3>{
            std::vector<std::uint8_t>(16 * 8, 100), std::vector<std::uint8_t>(8 * 4, 128),
            std::vector<std::uint8_t>(8 * 4, 128)});
    std::array<std::vector<std::uint8_t>, 3>& bytes = *held;
    ChangedRows::Band compareIn(ChangedRows& rows) const {
        return rows.compare({{bytes[0].data(), bytes[1].data(), bytes[2].data()}, {16, 8, 8}, 16, 8, held});
    }
};

TEST(ChangedRowsBands, TheRowsAndColumnsThatDifferInPairsAndNoneWhereNothingDid) {
    struct Case {
        const char* name;
        int lumaRow, lumaColumn;      // row -1: none
        int chromaRow, chromaColumn;  // row -1: none
        int top, bottom, left, right;
    };
    const Case cases[] = {
        {"nothing", -1, 0, -1, 0, 0, 0, 0, 0},         {"one picture sample", 3, 5, -1, 0, 2, 4, 4, 6},
        {"the first sample", 0, 0, -1, 0, 0, 2, 0, 2}, {"the last sample", 7, 15, -1, 0, 6, 8, 14, 16},
        {"colour alone", -1, 0, 2, 1, 4, 6, 2, 4},     {"apart", 1, 12, 3, 1, 0, 8, 2, 14},
    };
    for (const Case& c : cases) {
        ChangedRows rows;
        Planes before;
        EXPECT_EQ(before.compareIn(rows).top, 0) << c.name;
        Planes after;
        if (c.lumaRow >= 0) {
            after
                .bytes[0][static_cast<std::size_t>(c.lumaRow) * 16 + static_cast<std::size_t>(c.lumaColumn)] =
                7;
        }
        if (c.chromaRow >= 0) {
            after.bytes[2][static_cast<std::size_t>(c.chromaRow) * 8 +
                           static_cast<std::size_t>(c.chromaColumn)] = 9;
        }
        const auto band = after.compareIn(rows);
        if (c.top == c.bottom) {
            EXPECT_TRUE(band.empty()) << c.name;
        } else {
            EXPECT_EQ(band.top, c.top) << c.name;
            EXPECT_EQ(band.bottom, c.bottom) << c.name;
            EXPECT_EQ(band.left, c.left) << c.name;
            EXPECT_EQ(band.right, c.right) << c.name;
        }
        // What it saw is kept: the same picture again changed nothing.
        EXPECT_TRUE(after.compareIn(rows).empty()) << c.name;
    }
}

TEST(ChangedRowsBands, AFirstPictureANewSizeAndAForgottenOneAreWhole) {
    ChangedRows rows;
    Planes picture;
    auto band = picture.compareIn(rows);
    EXPECT_EQ(band.top, 0);
    EXPECT_EQ(band.bottom, 8);
    EXPECT_EQ(band.left, 0);
    EXPECT_EQ(band.right, 16);
    rows.forget();
    band = picture.compareIn(rows);
    EXPECT_EQ(band.bottom, 8);
    const auto wide =
        std::make_shared<std::array<std::vector<std::uint8_t>, 3>>(std::array<std::vector<std::uint8_t>, 3>{
            std::vector<std::uint8_t>(32 * 6, 100), std::vector<std::uint8_t>(16 * 3, 128),
            std::vector<std::uint8_t>(16 * 3, 128)});
    band =
        rows.compare({{(*wide)[0].data(), (*wide)[1].data(), (*wide)[2].data()}, {32, 16, 16}, 32, 6, wide});
    EXPECT_EQ(band.top, 0);
    EXPECT_EQ(band.bottom, 6);
    EXPECT_EQ(band.right, 32);
    // A picture nothing holds is not kept: the one after it is whole, even where it is the same.
    rows.compare({{picture.bytes[0].data(), picture.bytes[1].data(), picture.bytes[2].data()},
                  {16, 8, 8},
                  16,
                  8,
                  nullptr});
    band = picture.compareIn(rows);
    EXPECT_EQ(band.bottom, 8);
    EXPECT_EQ(band.right, 16);
}

// Whether the box moves down, and whether the surface scales the pictures to a smaller widget.
class SurfaceRows : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

// The decoded picture at the size the surface shows it.
VideoDecoder::Picture scaledTo(const VideoDecoder::Picture& picture, int width, int height) {
    VideoDecoder::Picture scaled;
    scaled.width = width;
    scaled.height = height;
    scaled.fullRange = picture.fullRange;
    const int chromaWidth = (width + 1) / 2;
    scaled.strides = {width, chromaWidth, chromaWidth};
    scaled.planes[0].resize(static_cast<std::size_t>(width) * height);
    scaled.planes[1].resize(static_cast<std::size_t>(chromaWidth) * ((height + 1) / 2));
    scaled.planes[2].resize(scaled.planes[1].size());
    libyuv::I420Scale(picture.planes[0].data(), picture.strides[0], picture.planes[1].data(),
                      picture.strides[1], picture.planes[2].data(), picture.strides[2], picture.width,
                      picture.height, scaled.planes[0].data(), width, scaled.planes[1].data(), chromaWidth,
                      scaled.planes[2].data(), chromaWidth, width, height, libyuv::kFilterBilinear);
    return scaled;
}

// A box moves down the picture, or along it, from frame to frame: after every frame the picture
// the surface keeps is the decoded picture everywhere, where the box is now and where it was
// before, also where the surface scales it (each scaled picture compared with the one before).
TEST_P(SurfaceRows, EveryPictureIsTheWholeDecodedPicture) {
    const auto [down, scaled] = GetParam();
    Testing::ClipRequest request;
    request.frames = 8;
    request.boxMovesDown = down;
    const auto frames = Testing::encodeClip(request);
    ASSERT_EQ(frames.size(), 8u);
    Testing::ManualExecutor main;
    const auto surface = VideoSurface::make(main, {});
    if (scaled) {
        surface->setTargetSize(request.width / 2, request.height / 2);
    }
    VideoDecoder reference;
    ASSERT_TRUE(reference.configure(*frames[0].config));
    for (std::size_t index = 0; index < frames.size(); ++index) {
        const auto& frame = frames[index];
        if (frame.config) {
            surface->configure(*frame.config);
        }
        surface->feed(frame.data, frame.key);
        ASSERT_TRUE(surface->waitUntilIdle(20s));
        auto decoded = reference.decode(frame.data, frame.key);
        ASSERT_TRUE(decoded.picture) << index;
        if (scaled) {
            decoded.picture = scaledTo(*decoded.picture, request.width / 2, request.height / 2);
        }
        const QImage shown = surface->picture();
        ASSERT_EQ(shown.size(), QSize(decoded.picture->width, decoded.picture->height));
        for (int y = 1; y < shown.height(); y += 4) {
            for (int x = 1; x < shown.width(); x += 4) {
                const auto want = decoded.picture->rgbAt(x, y);
                const QColor got = shown.pixelColor(x, y);
                ASSERT_NEAR(got.red(), want[0], 12) << "frame " << index << " at " << x << "," << y;
                ASSERT_NEAR(got.green(), want[1], 12) << "frame " << index << " at " << x << "," << y;
                ASSERT_NEAR(got.blue(), want[2], 12) << "frame " << index << " at " << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, SurfaceRows, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "MovingDown" : "MovingAlong") +
                                    (std::get<1>(info.param) ? "Scaled" : "");
                         });

}  // namespace
}  // namespace Pravio
