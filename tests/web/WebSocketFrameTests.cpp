/*
 * Feeds hand-built client frames to the WebSocket frame decoder and compares the headers the
 * encoder writes with fixed bytes. The first table covers complete frames, frames cut short and
 * refused ones, with the status expected for each. Its helper takes length bytes from the same
 * encoder, whose own forms the second table pins down.
 */
#include <gtest/gtest.h>

#include "support/TestData.h"
#include "web/WebSocketFrame.h"

namespace Pravio {
namespace {

using Testing::fromHex;
using Status = WebSocketFrame::Status;

// A masked client frame: the header bytes given, the key 01020304, then the payload masked.
Bytes maskedFrame(std::uint8_t first, const Bytes& payload) {
    // Only the length bytes of the generated header are kept; the caller's first byte replaces its
    // own and the mask bit is added. For 300 bytes the length part 7e 01 2c becomes fe 01 2c.
    Bytes frame{first};
    const auto header = WebSocketFrame::header(0, payload.size());
    frame.push_back(static_cast<std::uint8_t>(header[1] | 0x80));
    frame.insert(frame.end(), header.begin() + 2, header.end());
    const std::uint8_t key[4] = {1, 2, 3, 4};
    frame.insert(frame.end(), key, key + 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame.push_back(payload[i] ^ key[i % 4]);
    }
    return frame;
}

TEST(WebSocketFrame, DecodesAndJudgesHeaders) {
    struct Case {
        std::string name;
        Bytes bytes;
        Status status;
        std::uint8_t opcode = 0;
        std::size_t payload = 0;
    };
    const Bytes hello{'h', 'e', 'l', 'l', 'o'};
    // The limit is 2097152 bytes, 0x200000, so 0x200001 is refused from the ten header bytes
    // alone, before a key or payload arrives. Where the mask bit is missing too, the size still
    // decides the status.
    const std::vector<Case> cases{
        {"binary", maskedFrame(0x82, hello), Status::frame, 2, 5},
        {"text, no FIN", maskedFrame(0x01, hello), Status::frame, 1, 5},
        {"reserved bits are not looked at", maskedFrame(0xF2, hello), Status::frame, 2, 5},
        {"16-bit length", maskedFrame(0x82, Bytes(300, 7)), Status::frame, 2, 300},
        {"64-bit length at the limit", maskedFrame(0x82, Bytes(2097152, 1)), Status::frame, 2, 2097152},
        {"ping of 125", maskedFrame(0x89, Bytes(125, 1)), Status::frame, 9, 125},
        {"one byte", fromHex("82"), Status::needMore},
        {"16-bit length cut", fromHex("82fe01"), Status::needMore},
        {"payload cut", fromHex("8285010203"), Status::needMore},
        {"unmasked", fromHex("820568656c6c6f"), Status::unmasked},
        {"over the limit before its payload", fromHex("82ff0000000000200001"), Status::tooLarge},
        {"64-bit top bit set", fromHex("82ff8000000000000005"), Status::tooLarge},
        {"limit beats the mask", fromHex("827f0000000000200001"), Status::tooLarge},
        {"ping of 126", fromHex("89fe007e01020304"), Status::controlTooLong},
        {"close of 126", fromHex("88fe007e"), Status::controlTooLong},
    };
    for (auto c : cases) {
        const auto decoded = WebSocketFrame::decode(c.bytes);
        EXPECT_EQ(decoded.status, c.status) << c.name;
        if (c.status == Status::frame) {
            EXPECT_EQ(decoded.opcode, c.opcode) << c.name;
            EXPECT_EQ(decoded.payload.size(), c.payload) << c.name;
            // The header, key and payload all count as consumed: 2 + 4 + 5 = 11 for the short
            // frames.
            EXPECT_EQ(decoded.consumed, c.bytes.size()) << c.name;
        }
    }
    Bytes frame = maskedFrame(0x82, hello);
    frame.push_back(0x89);  // the start of the next frame stays
    const auto decoded = WebSocketFrame::decode(frame);
    EXPECT_EQ(Bytes(decoded.payload.begin(), decoded.payload.end()), hello);
    EXPECT_EQ(decoded.consumed, frame.size() - 1);
}

TEST(WebSocketFrame, HeadersUseTheShortestLengthForm) {
    // The lengths sit on both sides of each switch: 125 is the last to fit the second byte, 65535
    // the last to fit two extra bytes.
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {0, "8200"}, {125, "827d"}, {126, "827e007e"}, {65535, "827effff"}, {65536, "827f0000000000010000"}};
    for (const auto& [length, hex] : cases) {
        EXPECT_EQ(WebSocketFrame::header(WebSocketFrame::binary, length), fromHex(hex)) << length;
    }
}

}  // namespace
}  // namespace Pravio
