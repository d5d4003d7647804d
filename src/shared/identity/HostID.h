#pragma once

#include <string>

#include "shared/base/Bytes.h"

namespace Pravio {

// The 16-character short form of a fingerprint that people see and service records carry: the first
// 10 bytes as one 80-bit big-endian number in Crockford's base32. The empty text when fewer than 10
// bytes are given.
std::string hostID(ByteView fingerprint);

}  // namespace Pravio
