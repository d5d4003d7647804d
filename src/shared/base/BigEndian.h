/*
 * Reads and appends unsigned integers with the most significant byte first, whatever the machine's
 * own byte order. The 64-bit read and the wider appends are built from narrower ones, high half
 * first.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/base/Bytes.h"

namespace Pravio {

// The caller checks that offset + width bytes exist; every parser does so before reading.
inline std::uint16_t readBigEndianUInt16(std::size_t offset, ByteView bytes) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
inline std::uint32_t readBigEndianUInt32(std::size_t offset, ByteView bytes) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

inline std::uint64_t readBigEndianUInt64(std::size_t offset, ByteView bytes) {
    return (std::uint64_t{readBigEndianUInt32(offset, bytes)} << 32) | readBigEndianUInt32(offset + 4, bytes);
}

inline void appendBigEndian16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// 0x12345678 goes out as 0x1234, then 0x5678: the bytes 12 34 56 78.
inline void appendBigEndian32(Bytes& out, std::uint32_t value) {
    appendBigEndian16(out, static_cast<std::uint16_t>(value >> 16));
    appendBigEndian16(out, static_cast<std::uint16_t>(value));
}

inline void appendBigEndian64(Bytes& out, std::uint64_t value) {
    appendBigEndian32(out, static_cast<std::uint32_t>(value >> 32));
    appendBigEndian32(out, static_cast<std::uint32_t>(value));
}

}  // namespace Pravio
