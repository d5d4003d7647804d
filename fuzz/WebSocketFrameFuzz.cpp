// The WebSocket frame decoder on any byte stream: decoding it whole and decoding it as it arrives
// in pieces (cut where the first byte says) must find the same frames and stop at the same verdict.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/WebSocketFrame.h"

using namespace Pravio;

namespace {

struct Found {
    std::vector<std::pair<std::uint8_t, Bytes>> frames;
    WebSocketFrame::Status last = WebSocketFrame::Status::needMore;
};

// Feeds the stream in pieces of `step` bytes (all at once for 0), decoding whenever it can.
Found decodeAll(const Bytes& stream, std::size_t step) {
    Found found;
    Bytes raw;
    std::size_t given = 0;
    while (true) {
        const std::size_t take = step == 0 ? stream.size() - given : std::min(step, stream.size() - given);
        raw.insert(raw.end(), stream.begin() + static_cast<std::ptrdiff_t>(given),
                   stream.begin() + static_cast<std::ptrdiff_t>(given + take));
        given += take;
        for (;;) {
            const auto decoded = WebSocketFrame::decode(raw);
            found.last = decoded.status;
            if (decoded.status != WebSocketFrame::Status::frame) {
                break;
            }
            if (decoded.consumed > raw.size() || decoded.consumed < 6 ||
                decoded.payload.size() > WebSocketFrame::maxPayload ||
                (decoded.opcode >= 8 && decoded.payload.size() > WebSocketFrame::maxControlPayload)) {
                std::abort();
            }
            found.frames.emplace_back(decoded.opcode, Bytes(decoded.payload.begin(), decoded.payload.end()));
            raw.erase(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(decoded.consumed));
        }
        if (found.last != WebSocketFrame::Status::needMore || given == stream.size()) {
            return found;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const Bytes stream(data + 1, data + size);
    const Found whole = decodeAll(stream, 0);
    const Found pieces = decodeAll(stream, data[0] % 17 + 1);
    if (whole.frames != pieces.frames || whole.last != pieces.last) {
        std::abort();
    }
    return 0;
}
