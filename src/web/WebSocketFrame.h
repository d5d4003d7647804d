#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/base/Bytes.h"

namespace Pravio {

// The server side of WebSocket base framing (no extensions): reading a browser's frames, writing
// ours. Pure functions, so the decoder can be fed anything.
namespace WebSocketFrame {

enum Opcode : std::uint8_t {
    continuation = 0,
    text = 1,
    binary = 2,
    close = 8,
    ping = 9,
    pong = 10,
};

// The largest payload a browser's frame may announce.
inline constexpr std::uint64_t maxPayload = 2097152;
// Control frames (close, ping, pong, and the reserved 11-15) carry at most this much.
inline constexpr std::size_t maxControlPayload = 125;

enum class Status {
    frame,          // one whole frame: opcode, payload and consumed are set
    needMore,       // the bytes end inside a frame
    unmasked,       // the mask flag is clear (close 1002)
    tooLarge,       // announces more than maxPayload (close 1009)
    controlTooLong  // a control frame announces more than maxControlPayload (close 1002)
};

struct Decoded {
    Status status = Status::needMore;
    std::uint8_t opcode = 0;
    // Unmasked in place, inside the bytes given.
    std::span<std::uint8_t> payload;
    // Bytes of the whole frame, header included.
    std::size_t consumed = 0;
};

// Decodes the first frame of `bytes`, unmasking its payload in place. The FIN and reserved bits
// are not looked at: message boundaries play no part in a byte stream. A header's limits are
// judged as soon as the header is complete, before any of its payload has arrived.
Decoded decode(std::span<std::uint8_t> bytes);

// The header of an unmasked final frame carrying `length` bytes with `opcode` (2, 4 or 10 bytes).
Bytes header(std::uint8_t opcode, std::uint64_t length);

}  // namespace WebSocketFrame
}  // namespace Pravio
