#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Pravio {

// The longest DNS-SD instance name, in bytes: one DNS label.
inline constexpr std::size_t maxInstanceName = 63;

// A name as DNS-SD can carry it as a service's instance name: bytes that start no valid UTF-8
// sequence become U+FFFD, control characters (C0, DEL, C1) become spaces, spaces at either end go,
// and what is longer than 63 bytes is cut there at a character boundary. A name with nothing left
// becomes `fallback`.
std::string instanceName(std::string_view name, std::string_view fallback);

}  // namespace Pravio
