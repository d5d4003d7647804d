#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Pravio {

using UUIDBytes = std::array<std::uint8_t, 16>;

// The standard text form of a UUID: 36 characters, upper-case hexadecimal in five dash-separated
// groups, as people and logs see identifiers.
std::string uuidText(const UUIDBytes& uuid);

// A new random (version 4) UUID; none when the secure random source fails.
std::optional<UUIDBytes> randomUUID();

}  // namespace Pravio
