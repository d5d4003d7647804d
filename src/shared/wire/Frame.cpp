/*
 * Assembles outgoing messages in the byte order that Header::decode reads back, stamped with the
 * time of building.
 */
#include "shared/wire/Frame.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "shared/base/BigEndian.h"
#include "shared/wire/Protocol.h"

namespace Pravio {

Bytes frame(MessageType type, std::uint16_t stream, bool keyframe, ByteView body) {
    Bytes out;
    out.reserve(headerSize + body.size());
    // Counts the body alone: a 10-byte body gives length 10 in a 26-byte message.
    appendBigEndian32(out, static_cast<std::uint32_t>(body.size()));
    out.push_back(code(type));
    out.push_back(keyframe ? 1 : 0);
    appendBigEndian16(out, stream);
    appendBigEndian64(out, nowMicros());
    out.resize(headerSize + body.size());
    if (!body.empty()) {
        std::memcpy(out.data() + headerSize, body.data(), body.size());
    }
    return out;
}

std::uint64_t nowMicros() {
    using namespace std::chrono;
    const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
    const double micros = seconds * 1'000'000.0;
    // Converting a negative or NaN double to an unsigned integer is undefined, so both are caught
    // first.
    if (std::isnan(micros) || micros < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(micros);
}

}  // namespace Pravio
