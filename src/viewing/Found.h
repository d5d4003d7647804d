#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Pravio {

// Where a found host can be reached: a service that the browser saw and resolved, or a host and
// port that the user typed.
struct Endpoint {
    enum class Kind { service, hostPort };

    Kind kind = Kind::hostPort;
    // A service: its instance name, type, domain and the interface it was seen on.
    std::string name;
    std::string type;
    std::string domain;
    std::string interfaceName;
    // Where to dial: the typed host (a name or an address, IPv6 without brackets) or the address the
    // service resolved to; and the port.
    std::string host;
    std::uint16_t port = 0;

    static Endpoint ofHostPort(std::string host, std::uint16_t port);

    // The form log lines show: "name._pravio._tcp.local." for a service (with "%interface"), the
    // host and port for an address ("[::1]:47820" for IPv6).
    std::string description() const;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// One host service known to the viewer, from the network or typed by the user. Its key is unique in
// the viewer's list and keys the viewer's links.
struct Found {
    std::string key;  // the service's instance name, or the typed host, ":" and the port
    Endpoint endpoint;
    std::optional<std::string> hostID;  // TXT "id"
    std::optional<std::string> os;      // TXT "os"
    bool peerToPeer = false;

    // A typed address: no host ID, no platform, never peer-to-peer.
    static Found ofAddress(const std::string& host, std::uint16_t port);

    friend bool operator==(const Found&, const Found&) = default;
};

// "host:port", with an IPv6 address in brackets so the port stays readable.
std::string hostPortText(const std::string& host, std::uint16_t port);

}  // namespace Pravio
