/*
 * Checks how PeerImages turns image bytes sent by a peer into pictures. One test passes real,
 * foreign and forged files through the static decode and compares the resulting size, where an
 * invalid size stands for no image. The other keeps one PeerImages object and follows its decode
 * counter and entry count through repeated requests and sweeps. The forged PNGs are built by hand
 * here, so a header can claim a huge picture without the memory for it ever being needed.
 */
#include <gtest/gtest.h>

#include <QImageReader>

#include "WidgetTesting.h"
#include "shared/ui/PeerImages.h"

namespace Pravio {
namespace {

using Testing::encodedImage;

// Bitwise CRC-32 as PNG uses it, lowest bit first. The term 0 - (crc & 1) is all ones when the low
// bit is set and zero otherwise, so the polynomial is mixed in without a branch.
std::uint32_t crc32(ByteView bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Writes the highest byte first, as PNG requires: 13 becomes 0, 0, 0, 13.
void append32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A PNG signature and header chunk that claim a picture of the size, and nothing after them.
Bytes pngHeader(std::uint32_t width, std::uint32_t height) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes chunk{'I', 'H', 'D', 'R'};
    append32(chunk, width);
    append32(chunk, height);
    chunk.insert(chunk.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    // The length counts only the data, 4 + 4 + 5 = 13 bytes, whereas the checksum also covers the
    // four letters of the chunk type. With a wrong checksum the file could be refused for that and
    // not for its size.
    append32(out, 13);
    out.insert(out.end(), chunk.begin(), chunk.end());
    append32(out, crc32(chunk));
    return out;
}

struct PeerImagesTest : ::testing::Test {
    PeerImagesTest() { Testing::ensureApplication(); }
};

TEST_F(PeerImagesTest, OnlyJPEGAndPNGWithinTheLimitsDecode) {
    const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
    const std::string text = "<b>not</b> a picture";
    struct Case {
        const char* name;
        Bytes bytes;
        QSize want;  // invalid: no image
    };
    // The box is 480 × 300 and the smaller ratio wins: 1920 × 1080 shrinks by 0.25 to 480 × 270,
    // and 200 × 1000 by 0.3 to 60 × 300. A picture that already fits is not enlarged. At four
    // bytes a pixel, 16384 × 16384 comes to 1 GiB.
    const Case cases[] = {
        {"JPEG thumbnail, scaled into the box", encodedImage({1920, 1080}, Qt::red, "JPEG"), {480, 270}},
        {"PNG icon smaller than the box", encodedImage({64, 64}, Qt::blue, "PNG"), {64, 64}},
        {"PNG taller than the box", encodedImage({200, 1000}, Qt::blue, "PNG"), {60, 300}},
        {"text", Bytes(text.begin(), text.end()), {}},
        {"SVG", Bytes(svg.begin(), svg.end()), {}},
        {"GIF", encodedImage({8, 8}, Qt::green, "GIF"), {}},
        {"empty", {}, {}},
        {"PNG header of 1 GiB", pngHeader(16384, 16384), {}},
        {"PNG header of 16 GiB", pngHeader(65536, 65536), {}},
        {"PNG header wider than any screen", pngHeader(100000, 1), {}},
        {"PNG header of zero size", pngHeader(0, 0), {}},
        {"PNG header over the limit, no data", pngHeader(8192, 8192), {}},
        {"PNG header within the limit, no data", pngHeader(1000, 1000), {}},
    };
    for (const Case& c : cases) {
        const QImage image = PeerImages::decode(c.bytes, QSize(480, 300));
        if (c.want.isValid()) {
            EXPECT_EQ(image.size(), c.want) << c.name;
        } else {
            EXPECT_TRUE(image.isNull()) << c.name;
        }
    }
    // Qt keeps this limit for the whole process and takes 0 as no limit, hence the second check.
    // Both run after the decodes above.
    EXPECT_LE(QImageReader::allocationLimit(), PeerImages::allocationLimitMB);
    EXPECT_GT(QImageReader::allocationLimit(), 0);
}

TEST_F(PeerImagesTest, EachIdAndBytesDecodeOnce) {
    PeerImages images(QSize(100, 100));
    const Bytes red = encodedImage({50, 50}, Qt::red, "PNG");
    const Bytes blue = encodedImage({50, 50}, Qt::blue, "PNG");
    const Bytes junk{1, 2, 3};
    EXPECT_EQ(images.image("w1", red).pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(images.image("w1", red).pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(images.decodes(), 1);
    // New bytes under the same id decode again; a failure is remembered like a picture.
    EXPECT_EQ(images.image("w1", blue).pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_TRUE(images.image("w2", junk).isNull());
    EXPECT_TRUE(images.image("w2", junk).isNull());
    // Three decodes for five requests: red, blue and the junk once each.
    EXPECT_EQ(images.decodes(), 3);
    // A sweep keeps what was asked for since the last one.
    images.sweep();
    // Both ids were requested before the first sweep, so both stay. Only w1 is requested before
    // the second, which therefore drops w2.
    EXPECT_EQ(images.size(), 2u);
    images.image("w1", blue);
    images.sweep();
    EXPECT_EQ(images.size(), 1u);
    EXPECT_EQ(images.decodes(), 3);
}

}  // namespace
}  // namespace Pravio
