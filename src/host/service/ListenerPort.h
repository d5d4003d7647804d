#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Pravio {

// The port the host listens on, from PRAVIO_PORT's value: an optional "+" or "-" and one or more
// ASCII digits with a value of 0 to 65535 ("-" admits only zero); anything else, no value at all
// included, gives the standard port. 0 asks for any free port.
std::uint16_t listenerPort(std::optional<std::string_view> setting);

}  // namespace Pravio
