/*
 * Pins the wire format from both ends: frame turns a type, stream, keyframe flag and body into
 * bytes, and Header::decode and the big-endian readers take such bytes apart. The header is 16
 * bytes: body length in 0 to 3, type code in 4, flags in 5, stream in 6 and 7, time in 8 to 15,
 * with the body from 16 on. Some checks use hand-written bytes, so that a writer and a reader that
 * are wrong in the same way can't agree their way through. The tests share no state and may run in
 * any order.
 */
#include <gtest/gtest.h>

#include <utility>

#include "shared/base/BigEndian.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Header.h"
#include "shared/wire/MessageType.h"

namespace Pravio {
namespace {

TEST(Frame, PingOnStreamZero) {
    const Bytes body{1, 2, 3, 4, 5, 6, 7, 8};
    // The caller can't choose the time in the header, so the test brackets it between two clock
    // readings. Equal values must pass, since all three may fall in the same microsecond.
    const std::uint64_t before = nowMicros();
    const Bytes wire = frame(MessageType::ping, 0, false, body);
    const std::uint64_t after = nowMicros();
    ASSERT_EQ(wire.size(), 24u);
    // The length counts the body alone: 8 here, though the whole frame is 24 bytes.
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), (Bytes{0, 0, 0, 8, 0x04, 0, 0, 0}));
    const std::uint64_t stamped = readBigEndianUInt64(8, wire);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_EQ(Bytes(wire.begin() + 16, wire.end()), body);
}

TEST(Frame, EmptyBodyAndKeyframeFlag) {
    const Bytes empty = frame(MessageType::closeStream, 3, false, {});
    ASSERT_EQ(empty.size(), 16u);
    EXPECT_EQ(readBigEndianUInt32(0, empty), 0u);

    const Bytes key = frame(MessageType::videoFrame, 7, true, Bytes{9});
    EXPECT_EQ(key[4], 0x29);
    EXPECT_EQ(key[5], 0x01);
    EXPECT_EQ(key[6], 0x00);
    EXPECT_EQ(key[7], 0x07);
    EXPECT_EQ(frame(MessageType::videoFrame, 7, false, Bytes{9})[5], 0x00);
}

TEST(Header, DecodesFieldsAndToleratesUnknownCodes) {
    // One byte short of a full header gives no result at all, not a partly filled one.
    EXPECT_FALSE(Header::decode(Bytes(15, 0)));

    // The length claims 4294967295 bytes while one body byte follows, and decoding still succeeds:
    // it doesn't compare the length with what is there. The value also shows that the field is
    // wider than a signed 32-bit integer, which would read it as -1.
    Bytes wire{0xFF, 0xFF, 0xFF, 0xFF, 0x16, 0x01, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 1, 0, 0xAA};
    const auto header = Header::decode(wire);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->length, 4294967295LL);
    EXPECT_EQ(header->rawType, 0x16);
    EXPECT_FALSE(messageTypeFromCode(header->rawType));
    EXPECT_TRUE(header->isKeyframe());
    EXPECT_EQ(header->stream, 0x1234);
    EXPECT_EQ(header->time, 256u);
}

TEST(Header, RoundTripsThroughFrame) {
    // 65535 is the largest stream two bytes hold, and 300 is 0x012C, so a swapped byte order in
    // the length would show.
    const Bytes wire = frame(MessageType::streamState, 65535, false, Bytes(300, 7));
    const auto header = Header::decode(wire);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->length, 300);
    EXPECT_EQ(messageTypeFromCode(header->rawType), MessageType::streamState);
    EXPECT_EQ(header->stream, 65535);
    EXPECT_FALSE(header->isKeyframe());
}

TEST(MessageType, CodeTable) {
    EXPECT_EQ(messageTypeFromCode(0x40), MessageType::clipboard);
    EXPECT_EQ(messageTypeFromCode(0x01), MessageType::greet);
    EXPECT_EQ(code(MessageType::videoFrame), 0x29);
    int known = 0;
    // The counter is an int because a one-byte counter would wrap from 255 to 0 and never end the
    // loop.
    for (int value = 0; value <= 255; ++value) {
        if (const auto type = messageTypeFromCode(static_cast<std::uint8_t>(value))) {
            EXPECT_EQ(code(*type), value);
            ++known;
        }
    }
    // Adding or removing a type changes this count, and the table in the next test needs the same
    // change.
    EXPECT_EQ(known, 30);
    for (std::uint8_t gap :
         {0x00, 0x0B, 0x0F, 0x16, 0x17, 0x1A, 0x1F, 0x25, 0x27, 0x2A, 0x2F, 0x34, 0x3F, 0x41, 0xFF}) {
        EXPECT_FALSE(messageTypeFromCode(gap)) << int(gap);
    }
}

// Every type's one-byte code as the protocol fixes it, written out by hand: a code that drifts (or
// two that trade places) breaks every peer, so the table is checked against the wire byte itself.
TEST(MessageType, EveryCodeIsTheProtocols) {
    const std::pair<MessageType, std::uint8_t> table[] = {
        {MessageType::greet, 0x01},
        {MessageType::welcome, 0x02},
        {MessageType::farewell, 0x03},
        {MessageType::ping, 0x04},
        {MessageType::pong, 0x05},
        {MessageType::pair, 0x06},
        {MessageType::pairOutcome, 0x07},
        {MessageType::identify, 0x08},
        {MessageType::identity, 0x09},
        {MessageType::attest, 0x0A},
        {MessageType::displays, 0x10},
        {MessageType::windows, 0x11},
        {MessageType::apps, 0x12},
        {MessageType::thumbnail, 0x13},
        {MessageType::appIcon, 0x14},
        {MessageType::displayThumbnail, 0x15},
        {MessageType::launchApp, 0x18},
        {MessageType::windowAction, 0x19},
        {MessageType::openStream, 0x20},
        {MessageType::updateStream, 0x21},
        {MessageType::closeStream, 0x22},
        {MessageType::streamState, 0x23},
        {MessageType::requestKeyframe, 0x24},
        {MessageType::videoConfig, 0x28},
        {MessageType::videoFrame, 0x29},
        {MessageType::input, 0x30},
        {MessageType::cursorShape, 0x31},
        {MessageType::pointer, 0x32},
        {MessageType::textFocus, 0x33},
        {MessageType::clipboard, 0x40},
    };
    for (const auto& [type, wireCode] : table) {
        // The cast to int makes a failure print a number; a one-byte integer would be streamed as
        // a character.
        EXPECT_EQ(frame(type, 1, false, {})[4], wireCode) << int(wireCode);
        EXPECT_EQ(messageTypeFromCode(wireCode), type) << int(wireCode);
    }
}

TEST(BigEndian, ReadsFromSlices) {
    const Bytes bytes{0, 0, 1, 2};
    EXPECT_EQ(readBigEndianUInt32(0, bytes), 258u);
    // The filler shows up in the result if a reader counts its offset from the start of the buffer
    // instead of the start of the slice: offset 0 of the slice is byte 10 here.
    Bytes larger(18, 0xEE);
    for (int i = 0; i < 8; ++i) {
        larger[10 + i] = static_cast<std::uint8_t>(i + 1);
    }
    const ByteView slice = ByteView(larger).subspan(10);
    EXPECT_EQ(readBigEndianUInt16(0, slice), 0x0102);
    EXPECT_EQ(readBigEndianUInt64(0, slice), 0x0102030405060708ull);
}

}  // namespace
}  // namespace Pravio
