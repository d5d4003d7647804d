/*
 * Checks the binary message bodies byte by byte, along with the codec names and UTF-8 helpers.
 * Builders and parsers are tested against each other and against hand-written bytes, because a
 * round trip alone would not notice both sides changing together. Malformed input must give an
 * empty result, not a partly filled one.
 */
#include <gtest/gtest.h>

#include "shared/base/UTF8.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/Codec.h"
#include "shared/wire/VideoConfig.h"

namespace Pravio {
namespace {

TEST(VideoConfig, EncodesTheDocumentedLayout) {
    VideoConfig config{Codec::h264, 4, 1920, 1080, {Bytes(25, 0x67), Bytes(4, 0x68)}};
    const Bytes body = config.encode();
    // A head of 7 bytes, then each parameter set behind a two-byte length: 7 + (2 + 25) + (2 + 4)
    // = 40. Numbers are big-endian, so 1920 is 07 80 and the first length, 25, is 00 19.
    ASSERT_EQ(body.size(), 40u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 9),
              (Bytes{0x02, 0x04, 0x07, 0x80, 0x04, 0x38, 0x02, 0x00, 0x19}));
    EXPECT_EQ(VideoConfig::decode(body), config);
}

TEST(VideoConfig, ClampsSizes) {
    const Bytes wide = VideoConfig{Codec::hevc, 4, 70000, -5, {}}.encode();
    // Width and height have 16 bits each. 70000 is held at 65535, where plain truncation would
    // give 4464, and -5 is held at 0.
    EXPECT_EQ(wide[2], 0xFF);
    EXPECT_EQ(wide[3], 0xFF);
    EXPECT_EQ(wide[4], 0x00);
    EXPECT_EQ(wide[5], 0x00);
}

TEST(VideoConfig, RefusesMalformedBodies) {
    const Bytes good = VideoConfig{Codec::hevc, 4, 64, 64, {Bytes{1, 2, 3}}}.encode();
    Bytes badCodec = good;
    badCodec[0] = 3;
    const Bytes shortSet(good.begin(), good.end() - 1);
    Bytes missingLength = good;
    missingLength.resize(8);
    // In turn: a body shorter than the head, an unknown codec number, a set one byte shorter than
    // its length says, and a length field with only one of its two bytes.
    for (const Bytes& body : {Bytes(6, 1), badCodec, shortSet, missingLength}) {
        EXPECT_FALSE(VideoConfig::decode(body));
    }
    // A count of zero is valid, so the bare head decodes to a configuration without sets.
    const auto empty = VideoConfig::decode(Bytes{1, 4, 0, 8, 0, 8, 0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->parameterSets.empty());
    Bytes trailing = good;
    trailing.push_back(0x99);
    // Bytes after the last set are ignored, while a ping body below must have its exact size.
    EXPECT_EQ(VideoConfig::decode(trailing), VideoConfig::decode(good));
}

TEST(Thumbnail, NeedsAnImageByte) {
    // Four bytes are a complete id but leave nothing for the image. The id is big-endian: 0, 0, 1,
    // 2 is 256 + 2 = 258.
    EXPECT_FALSE(parseThumbnail(Bytes{0, 0, 0, 1}));
    const auto one = parseThumbnail(Bytes{0, 0, 1, 2, 0xFF});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->id, 258u);
    EXPECT_EQ(one->image, Bytes{0xFF});
    const auto round = parseThumbnail(thumbnailBody(0xDEADBEEF, Bytes{1, 2, 3}));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->id, 0xDEADBEEF);
    EXPECT_EQ(round->image, (Bytes{1, 2, 3}));
}

TEST(AppIcon, ParsesAndRefuses) {
    const auto icon = parseAppIcon(appIconBody("org.gnome.Terminal.desktop", Bytes{0x89, 'P'}));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->appID, "org.gnome.Terminal.desktop");
    EXPECT_EQ(icon->image, (Bytes{0x89, 'P'}));

    // An id of length zero is accepted as long as an image byte follows.
    const auto emptyID = parseAppIcon(Bytes{0, 0, 7});
    ASSERT_TRUE(emptyID);
    EXPECT_EQ(emptyID->appID, "");
    EXPECT_EQ(emptyID->image, Bytes{7});

    EXPECT_FALSE(parseAppIcon(Bytes{0, 1}));                  // too short
    EXPECT_FALSE(parseAppIcon(Bytes{0, 2, 'a', 'b'}));        // id fills the body
    EXPECT_FALSE(parseAppIcon(Bytes{0, 1, 0xC3, 1}));         // not UTF-8
    EXPECT_FALSE(parseAppIcon(Bytes{0xFF, 0xFF, 'a', 'b'}));  // length past the end
}

TEST(Codec, NamesAndWireValues) {
    EXPECT_EQ(codecFromName("hevc"), Codec::hevc);
    EXPECT_EQ(codecFromName("h264"), Codec::h264);
    // Names are matched by exact case.
    EXPECT_FALSE(codecFromName("HEVC"));
    EXPECT_EQ(codecFromWireValue(1), Codec::hevc);
    EXPECT_EQ(codecFromWireValue(2), Codec::h264);
    EXPECT_FALSE(codecFromWireValue(0));
    EXPECT_FALSE(codecFromWireValue(3));
    EXPECT_EQ(codecName(Codec::h264), "h264");
}

TEST(Ping, EightBytesExactly) {
    EXPECT_EQ(parsePingBody(pingBody(0x0102030405060708ull)), 0x0102030405060708ull);
    EXPECT_FALSE(parsePingBody(Bytes(7, 0)));
    EXPECT_FALSE(parsePingBody(Bytes(9, 0)));
}

TEST(UTF8, ValidatesAndReplaces) {
    EXPECT_TRUE(isValidUTF8("Grüße, 世界 🎉"));
    // In turn: a sequence cut short, an overlong form of NUL, an encoded surrogate, a value above
    // U+10FFFF, and a byte that UTF-8 never uses.
    for (std::string_view bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_FALSE(isValidUTF8(bad));
    }
    // Each bad byte here becomes one U+FFFD (EF BF BD), including the unfinished sequence at the
    // end, and the letters around it stay.
    EXPECT_EQ(replacingInvalidUTF8("a\xFF"
                                   "b\xC3"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(replacingInvalidUTF8("ok ü"), "ok ü");
}

}  // namespace
}  // namespace Pravio
