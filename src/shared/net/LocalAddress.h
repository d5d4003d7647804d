#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Pravio {

// One entry of the system's interface address list, reduced to what the choice needs.
struct InterfaceAddress {
    std::string name;
    bool up = false;
    bool loopback = false;
    bool ipv4 = false;
    // The address as numeric text; none when it could not be made.
    std::optional<std::string> text;
};

// This computer's IPv4 address on the local network, from the list in its order: a wired or
// wireless interface (en*, eth*, wl*; "en0" over any other) before any other, never loopback,
// link-local (169.254.*), tunnels, bridges, containers or virtual machines' links.
std::optional<std::string> chooseLocalIPv4(std::span<const InterfaceAddress> addresses);

// The same choice over the system's list, read afresh at each call; none when it can't be read.
std::optional<std::string> localIPv4Address();

}  // namespace Pravio
