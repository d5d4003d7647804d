#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/base/Bytes.h"

namespace Pravio::Base64 {

// Standard Base64 (RFC 4648 section 4) with "=" padding.
std::string encode(ByteView bytes);

// Standard Base64: the alphabet, then padding only at the end so that the length is a multiple of 4.
// Anything else (spaces, line breaks, a missing "=") gives none.
std::optional<Bytes> decode(std::string_view text);

}  // namespace Pravio::Base64
