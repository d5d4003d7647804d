/*
 * Reads the fixed header fields from the front of a message, leaving their meaning to the caller.
 */
#include "shared/wire/Header.h"

#include "shared/base/BigEndian.h"
#include "shared/wire/Protocol.h"

namespace Pravio {

std::optional<Header> Header::decode(ByteView bytes) {
    // Covers every read below; the last takes bytes 8 to 15.
    if (bytes.size() < headerSize) {
        return std::nullopt;
    }
    Header header;
    header.length = readBigEndianUInt32(0, bytes);
    header.rawType = bytes[4];
    header.flags = bytes[5];
    header.stream = readBigEndianUInt16(6, bytes);
    header.time = readBigEndianUInt64(8, bytes);
    return header;
}

}  // namespace Pravio
