/*
 * Turns bytes from a browser into frames and builds the headers for frames sent back. Decoding
 * goes from the first two bytes to the extended length, then the limits, then the payload, and an
 * incomplete frame is left untouched so the caller can retry with more bytes. A whole frame is
 * changed in place, so the caller must step past it: decoding it again would mask the payload once
 * more.
 */
#include "web/WebSocketFrame.h"

#include <cstring>

namespace Pravio::WebSocketFrame {
namespace {

void unmask(std::span<std::uint8_t> payload, const std::uint8_t* key) {
    std::size_t at = 0;
    // Eight bytes at a time: the key repeats every four, so a doubled key covers a word.
    std::uint8_t doubled[8];
    for (int i = 0; i < 8; ++i) {
        doubled[i] = key[i % 4];
    }
    std::uint64_t word;
    std::memcpy(&word, doubled, 8);
    // memcpy allows an unaligned payload, and XOR gives the same bytes in either byte order. Of 13
    // bytes this loop takes 8 and the next takes 5, still in step with the key because 8 is a
    // multiple of four.
    for (; at + 8 <= payload.size(); at += 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, payload.data() + at, 8);
        chunk ^= word;
        std::memcpy(payload.data() + at, &chunk, 8);
    }
    for (; at < payload.size(); ++at) {
        payload[at] ^= key[at % 4];
    }
}

}  // namespace

Decoded decode(std::span<std::uint8_t> bytes) {
    Decoded decoded;
    if (bytes.size() < 2) {
        return decoded;
    }
    const std::uint8_t opcode = bytes[0] & 0x0F;
    const std::uint8_t code = bytes[1] & 0x7F;
    std::size_t headerSize = 2;
    std::uint64_t length = code;
    if (code == 127) {
        if (bytes.size() < 10) {
            return decoded;
        }
        length = 0;
        for (int i = 2; i < 10; ++i) {
            length = (length << 8) | bytes[i];
        }
        // Refusing here, before the cast and the sum below, keeps a length near 2^64 from wrapping
        // the total.
        if (length > maxPayload) {
            decoded.status = Status::tooLarge;
            return decoded;
        }
        headerSize = 10;
    } else if (code == 126) {
        if (bytes.size() < 4) {
            return decoded;
        }
        length = (std::uint64_t(bytes[2]) << 8) | bytes[3];
        headerSize = 4;
    }
    if ((bytes[1] & 0x80) == 0) {
        decoded.status = Status::unmasked;
        return decoded;
    }
    if (opcode >= 8 && length > maxControlPayload) {
        decoded.status = Status::controlTooLong;
        return decoded;
    }
    const std::size_t total = headerSize + 4 + static_cast<std::size_t>(length);
    if (bytes.size() < total) {
        return decoded;
    }
    decoded.status = Status::frame;
    decoded.opcode = opcode;
    decoded.payload = bytes.subspan(headerSize + 4, static_cast<std::size_t>(length));
    decoded.consumed = total;
    unmask(decoded.payload, bytes.data() + headerSize);
    return decoded;
}

// A binary payload of 300 bytes gives 0x82, 126, 0x01, 0x2C: the length goes high byte first, each
// cast keeping the low eight bits.
Bytes header(std::uint8_t opcode, std::uint64_t length) {
    Bytes bytes{static_cast<std::uint8_t>(0x80 | (opcode & 0x0F))};
    if (length < 126) {
        bytes.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFFFF) {
        bytes.push_back(126);
        bytes.push_back(static_cast<std::uint8_t>(length >> 8));
        bytes.push_back(static_cast<std::uint8_t>(length));
    } else {
        bytes.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(length >> shift));
        }
    }
    return bytes;
}

}  // namespace Pravio::WebSocketFrame
