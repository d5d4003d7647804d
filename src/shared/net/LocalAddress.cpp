/*
 * Picks the IPv4 address under which other devices on the local network can reach this computer.
 * The system's interface list is first copied into plain entries, and a separate pass over those
 * makes the choice, so the choice itself needs no system call.
 */
#include "shared/net/LocalAddress.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <memory>
#include <vector>

namespace Pravio {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix gives a shorter substr, which compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool preferred(std::string_view name) {
    return startsWith(name, "en") || startsWith(name, "eth") || startsWith(name, "wl");
}

// Links that lead to tunnels, bridges, containers and virtual machines rather than the network
// other people's devices are on.
bool excluded(std::string_view name) {
    static constexpr std::array<std::string_view, 9> prefixes{"utun", "bridge", "docker", "br-", "virbr",
                                                              "veth", "tun",    "tap",    "wg"};
    for (auto prefix : prefixes) {
        if (startsWith(name, prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> chooseLocalIPv4(std::span<const InterfaceAddress> addresses) {
    std::optional<std::string> best;
    std::optional<std::string> fallback;
    for (const auto& entry : addresses) {
        // The text is tested for presence before it is dereferenced for the link-local check.
        if (!entry.ipv4 || !entry.up || entry.loopback || !entry.text ||
            startsWith(*entry.text, "169.254.")) {
            continue;
        }
        if (preferred(entry.name)) {
            // The first preferred interface wins unless "en0" follows: eth0, en0, wlan0 gives the
            // address of en0.
            if (!best || entry.name == "en0") {
                best = entry.text;
            }
        } else if (!excluded(entry.name) && !fallback) {
            // An excluded interface isn't even a last resort: a list with only docker0 gives none.
            fallback = entry.text;
        }
    }
    return best ? best : fallback;
}

std::optional<std::string> localIPv4Address() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        return std::nullopt;
    }
    // Frees the system's list on every way out; the entries copy what they need from it.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        InterfaceAddress address;
        address.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // ifa_addr is null for an interface without an address, so it is tested before its family
        // is read.
        address.ipv4 = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET;
        if (address.ipv4) {
            std::array<char, NI_MAXHOST> host{};
            // Only AF_INET entries get here, which is why the length of sockaddr_in fits.
            // NI_NUMERICHOST keeps this from asking a name server.
            if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                            NI_NUMERICHOST) == 0) {
                address.text = host.data();
            }
        }
        addresses.push_back(std::move(address));
    }
    return chooseLocalIPv4(addresses);
}

}  // namespace Pravio
