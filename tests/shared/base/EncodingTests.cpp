/*
 * Pins the byte encodings and digests to fixed expected values, so a change in output shows up as
 * a mismatch in bytes or text. Most tests walk a local table of input and expected result, with
 * hex text turned into bytes by fromHex. The checks inside those loops are EXPECT, so one bad row
 * doesn't hide the rows after it, and the streamed value tells which row failed. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/base/Base64.h"
#include "shared/base/Base64URL.h"
#include "shared/identity/DER.h"
#include "shared/identity/Digest.h"
#include "shared/identity/HostID.h"
#include "shared/identity/Random.h"
#include "support/TestData.h"

namespace Pravio {
namespace {

using Testing::fromHex;

// Up to 127 the length is its own single byte. From 128 on, a first byte of 0x80 plus the number
// of length bytes comes before them, big-endian: 198 is 0xC6, so 81 c6, and 256 needs two bytes,
// so 82 01 00.
TEST(DER, Lengths) {
    const struct {
        std::size_t n;
        const char* encoded;
    } cases[] = {{0, "00"},     {127, "7f"},     {128, "8180"},     {198, "81c6"},
                 {255, "81ff"}, {256, "820100"}, {65535, "82ffff"}, {65536, "83010000"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DER::length(c.n), fromHex(c.encoded)) << c.n;
    }
}

// Input is an unsigned big-endian number. Leading zeros go, then one 00 returns if the top bit is
// set, since DER would read that as negative: 000080 becomes 80, then 0080 with length 2. Empty
// input counts as zero.
TEST(DER, Integers) {
    const struct {
        const char* input;
        const char* encoded;
    } cases[] = {{"", "020100"},       {"00", "020100"},   {"000080", "02020080"},
                 {"0001", "020101"},   {"80", "02020080"}, {"7f", "02017f"},
                 {"00007f", "02017f"}, {"0000", "020100"}, {"ff00", "020300ff00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(DER::integer(fromHex(c.input)), fromHex(c.encoded)) << c.input;
    }
}

TEST(DER, TLVJoinsItsParts) {
    EXPECT_EQ(DER::tlv(0x30, {}), fromHex("3000"));
    EXPECT_EQ(DER::tlv(0x30, {fromHex("0101"), fromHex("02")}), fromHex("3003010102"));
    const Bytes big(200, 0xAB);
    const Bytes wrapped = DER::tlv(0x04, {big});
    // 200 is 0xC8 and needs the long form, so the header is three bytes and the total 203.
    EXPECT_EQ(Bytes(wrapped.begin(), wrapped.begin() + 3), fromHex("0481c8"));
    EXPECT_EQ(wrapped.size(), 203u);
}

// Ten bytes are 80 bits, exactly sixteen 5-bit characters. Later bytes don't change the ID, and
// fewer than ten give an empty string, not a shorter ID.
TEST(HostID, CrockfordBase32OfTheFirstTenBytes) {
    const struct {
        Bytes fingerprint;
        const char* id;
    } cases[] = {
        {Bytes(32, 0x00), "0000000000000000"},
        {Bytes(32, 0xFF), "ZZZZZZZZZZZZZZZZ"},
        {Bytes(10, 0xFF), "ZZZZZZZZZZZZZZZZ"},
        {Bytes(9, 0xFF), ""},
        {{}, ""},
        // 0x0123456789ABCDEF0123 in 5-bit groups: 00000 00100 10001 10100 01010 11001 11100 01001 ...
        {fromHex("0123456789abcdef0123ffff"), "04HMASW9NF6YY093"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostID(c.fingerprint), c.id) << c.fingerprint.size();
    }
}

TEST(Base64URL, Decode) {
    const struct {
        const char* text;
        // nullopt means the text was refused, which differs from the empty bytes that empty text
        // gives.
        std::optional<Bytes> bytes;
    } cases[] = {
        {"", Bytes{}},
        {"A", std::nullopt},
        {"AA", fromHex("00")},
        {"AAA", fromHex("0000")},
        {"AAAA", fromHex("000000")},
        {"AAAAA", std::nullopt},
        {"-_8", fromHex("fbff")},
        {"+/8", std::nullopt},
        {"AA==", std::nullopt},
        {"AA=", std::nullopt},
        {"AA A", std::nullopt},
        {"AA\nA", std::nullopt},
        {"AA\xC3\xA9", std::nullopt},
        {"cHJhdmlv", Bytes{'p', 'r', 'a', 'v', 'i', 'o'}},
    };
    // "-_8" holds 62, 63 and 60, which is 18 bits: fb, ff and two spare zero bits. A lone last
    // character, as in "A" or "AAAAA", has just 6 bits and can't fill a byte.
    for (const auto& c : cases) {
        EXPECT_EQ(Base64URL::decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64URL, EncodeHasNoPaddingAndRoundTrips) {
    EXPECT_EQ(Base64URL::encode(fromHex("fbff")), "-_8");
    EXPECT_EQ(Base64URL::encode({}), "");
    EXPECT_EQ(Base64URL::encode(fromHex("00")), "AA");
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    // Runs through 256 itself, so the lengths cover every remainder modulo 3 and the full range of
    // byte values.
    for (std::size_t length = 0; length <= all.size(); ++length) {
        const ByteView part = ByteView(all).first(length);
        const std::string text = Base64URL::encode(part);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(Base64URL::decode(text), Bytes(part.begin(), part.end())) << length;
    }
}

TEST(Base64, StandardFormWithPadding) {
    const struct {
        const char* text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"", Bytes{}},           {"+/8=", fromHex("fbff")},
        {"AA==", fromHex("00")}, {"AAA=", fromHex("0000")},
        {"AA", std::nullopt},    {"A===", std::nullopt},
        {"====", std::nullopt},  {"AA=A", std::nullopt},
        {"-_8=", std::nullopt},  {"AA==AA==", std::nullopt},
    };
    // Padding is required here and may stand only at the very end, so "AA" and two padded pieces
    // joined together are both refused.
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::decode(c.text), c.bytes) << c.text;
    }
    EXPECT_EQ(Base64::encode(fromHex("fbff")), "+/8=");
    EXPECT_EQ(Base64::encode(asBytes("pravio!")), "cHJhdmlvIQ==");
}

TEST(Digest, SHA1OfTheWebSocketHandshake) {
    // The accept value of the handshake example in RFC 6455.
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    EXPECT_EQ(Base64::encode(sha1(asBytes(key))), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // fromHex yields Bytes, so the expected digest of empty input is copied into a SHA1Digest to
    // compare like with like.
    EXPECT_EQ(sha1({}), [] {
        SHA1Digest digest{};
        const Bytes bytes = fromHex("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        std::copy(bytes.begin(), bytes.end(), digest.begin());
        return digest;
    }());
}

TEST(Random, NoncesAreSixteenFreshBytes) {
    const auto first = makeNonce();
    const auto second = makeNonce();
    // Must stop the test on failure, because the lines below dereference both results.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 16u);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(secureRandomBytes(0), Bytes{});
}

}  // namespace
}  // namespace Pravio
