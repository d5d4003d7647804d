/*
 * Encodes small pixel buffers with the PNG and JPEG functions, decodes the result directly with
 * libspng or TurboJPEG, and compares pixels with the expected values. Both decoders return the
 * same DecodedImage, so checks read RGBA whatever the file format. PNG is checked for undoing
 * premultiplied alpha and for dropping row padding, JPEG for colour, odd sizes and the effect of
 * quality. Input that can't be encoded has to give an empty result.
 */
#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/base/JPEG.h"
#include "host/base/PNG.h"

namespace Pravio {
namespace {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // straight RGBA, tight rows
    // Works only for tight rows, so both decoders below have to fill rgba without padding. It
    // checks no bounds.
    const std::uint8_t* at(int x, int y) const { return rgba.data() + (y * width + x) * 4; }
};

// Also requires the file itself to be truecolour with alpha. Decoding to RGBA8 would otherwise
// hide a different colour type, since the library converts.
DecodedImage decodePNG(const Bytes& png) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), &spng_ctx_free);
    spng_set_png_buffer(context.get(), png.data(), png.size());
    spng_ihdr header{};
    EXPECT_EQ(spng_get_ihdr(context.get(), &header), 0);
    EXPECT_EQ(header.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
    DecodedImage image{static_cast<int>(header.width), static_cast<int>(header.height), {}};
    std::size_t size = 0;
    spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size);
    // The buffer takes the size the library reports for this output format, and the same format
    // has to be passed to the decode call.
    image.rgba.resize(size);
    EXPECT_EQ(spng_decode_image(context.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
    return image;
}

DecodedImage decodeJPEG(const Bytes& jpeg) {
    std::unique_ptr<void, decltype(&tjDestroy)> decompressor(tjInitDecompress(), &tjDestroy);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    EXPECT_EQ(tjDecompressHeader3(decompressor.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                                  &colorspace),
              0);
    DecodedImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
    // A pitch of 0 means rows of exactly width × 4 bytes, which is what at() relies on.
    EXPECT_EQ(tjDecompress2(decompressor.get(), jpeg.data(), jpeg.size(), image.rgba.data(), width, 0, height,
                            TJPF_RGBA, 0),
              0);
    return image;
}

// Writes only the visible pixels and steps by the stride, so any padding keeps its earlier
// contents.
void fillBGRA(PixelBuffer& buffer, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
    for (int y = 0; y < buffer.height(); ++y) {
        std::uint8_t* row = buffer.plane(0) + y * buffer.stride(0);
        for (int x = 0; x < buffer.width(); ++x) {
            row[x * 4] = b;
            row[x * 4 + 1] = g;
            row[x * 4 + 2] = r;
            row[x * 4 + 3] = a;
        }
    }
}

TEST(PNGEncoding, UnpremultipliesBGRA) {
    struct Case {
        std::uint8_t premultiplied[4];  // B G R A as cairo stores it
        std::uint8_t straight[4];       // R G B A in the file
    };
    // Each colour is divided by alpha: with alpha 128, green 64 becomes 64 × 255 / 128 = 127.5,
    // about 128, and red 128 becomes 255. In the last row 200 × 255 / 100 = 510, which has to stop
    // at 255 and not wrap to 254.
    const Case cases[] = {
        {{0, 0, 255, 255}, {255, 0, 0, 255}},
        {{0, 64, 128, 128}, {255, 128, 0, 128}},
        {{10, 20, 30, 0}, {0, 0, 0, 0}},       // fully transparent: nothing left to recover
        {{0, 0, 200, 100}, {255, 0, 0, 100}},  // out-of-range channel saturates
    };
    for (const Case& c : cases) {
        PixelBuffer buffer = PixelBuffer::make(PixelFormat::bgra, 3, 2);
        fillBGRA(buffer, c.premultiplied[0], c.premultiplied[1], c.premultiplied[2], c.premultiplied[3]);
        const auto png = pngData(buffer);
        ASSERT_TRUE(png);
        const DecodedImage image = decodePNG(*png);
        ASSERT_EQ(image.width, 3);
        ASSERT_EQ(image.height, 2);
        for (int i = 0; i < 4; ++i) {
            // The last pixel of the last row is read, which would be wrong if the encoder mistook
            // the stride for the row length. The tolerance of 1 allows for either way of rounding.
            EXPECT_NEAR(image.at(2, 1)[i], c.straight[i], 1) << int(c.premultiplied[3]) << " channel " << i;
        }
    }
}

TEST(PNGEncoding, RGBARowsWithPadding) {
    // 2 × 2 pixels, rows padded to 12 bytes: the padding must not shift the second row.
    const std::vector<std::uint8_t> rgba = {
        1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE, 9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    const auto png = pngDataFromRGBA(rgba, 2, 2, 12);
    ASSERT_TRUE(png);
    const DecodedImage image = decodePNG(*png);
    EXPECT_EQ(image.rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

    EXPECT_FALSE(pngDataFromRGBA(rgba, 2, 2, 4));                       // stride below a row
    // Two rows need at least 12 + 8 = 20 bytes even if the last one has no padding, so 16 are too
    // few.
    EXPECT_FALSE(pngDataFromRGBA(ByteView(rgba).first(16), 2, 2, 12));  // too few bytes
    EXPECT_FALSE(pngData(PixelBuffer::make(PixelFormat::i420, 4, 4)));  // not BGRA
    EXPECT_FALSE(pngData(PixelBuffer()));
}

TEST(JPEGEncoding, KeepsColourOfBGRAAndI420) {
    PixelBuffer bgra = PixelBuffer::make(PixelFormat::bgra, 40, 30);
    fillBGRA(bgra, 200, 100, 30, 255);
    const auto fromBGRA = jpegData(bgra, 0.62);
    ASSERT_TRUE(fromBGRA);
    DecodedImage image = decodeJPEG(*fromBGRA);
    ASSERT_EQ(image.width, 40);
    ASSERT_EQ(image.height, 30);
    // The file holds red first while the buffer was filled blue first, so swapped channels would
    // show as 200 in place of 30. JPEG is lossy, hence the tolerance.
    EXPECT_NEAR(image.at(20, 15)[0], 30, 4);
    EXPECT_NEAR(image.at(20, 15)[1], 100, 4);
    EXPECT_NEAR(image.at(20, 15)[2], 200, 4);

    // Y 235, U and V neutral: near white. Odd sizes have rounded-up chroma planes.
    PixelBuffer i420 = PixelBuffer::make(PixelFormat::i420, 33, 17);
    // Only luma is written. U and V keep the neutral 128 that a new I420 buffer starts with.
    std::memset(i420.plane(0), 235, i420.stride(0) * i420.planeHeight(0));
    const auto fromI420 = jpegData(i420, 0.62);
    ASSERT_TRUE(fromI420);
    image = decodeJPEG(*fromI420);
    ASSERT_EQ(image.width, 33);
    // Column 32 and row 16 are the last of 33 × 17, so their colour comes from the extra chroma
    // column and row of the 17 × 9 planes.
    EXPECT_NEAR(image.at(32, 16)[0], 235, 4);
    EXPECT_NEAR(image.at(32, 16)[2], 235, 4);

    EXPECT_FALSE(jpegData(PixelBuffer(), 0.62));
}

TEST(JPEGEncoding, QualityChangesTheFile) {
    PixelBuffer noise = PixelBuffer::make(PixelFormat::bgra, 64, 64);
    // A fixed seed gives the same noise, and so the same file sizes, on each run.
    std::uint32_t state = 12345;
    for (int i = 0; i < noise.stride(0) * noise.height(); ++i) {
        // The unsigned arithmetic wraps at 32 bits on purpose. The top byte is used because the
        // low bits of such a generator repeat after short periods.
        state = state * 1664525 + 1013904223;
        noise.plane(0)[i] = static_cast<std::uint8_t>(state >> 24);
    }
    const auto low = jpegData(noise, 0.2);
    const auto thumbnail = jpegData(noise, 0.62);
    const auto high = jpegData(noise, 1.5);  // clamped to the best
    ASSERT_TRUE(low && thumbnail && high);
    // Noise has detail at all frequencies, so coarser quantisation clearly shrinks the file. A
    // flat picture might give nearly equal sizes.
    EXPECT_LT(low->size(), thumbnail->size());
    EXPECT_LT(thumbnail->size(), high->size());
}

}  // namespace
}  // namespace Pravio
