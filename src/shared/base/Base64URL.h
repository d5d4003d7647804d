#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/base/Bytes.h"

namespace Pravio::Base64URL {

// The URL alphabet ("-" and "_") without "=" padding: how keys, nonces, signatures and proofs travel
// inside JSON bodies.
std::string encode(ByteView bytes);

// Only letters, digits, "-" and "_" are accepted, so padding, spaces and line breaks are refused, as
// is a length of the form 4n+1. The empty text is empty bytes.
std::optional<Bytes> decode(std::string_view text);

}  // namespace Pravio::Base64URL
