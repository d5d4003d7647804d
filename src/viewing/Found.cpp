/*
 * Builds endpoints and list keys and writes them as text; a typed address has the same text as its
 * key and as its endpoint's description.
 */
#include "viewing/Found.h"

namespace Pravio {

std::string hostPortText(const std::string& host, std::uint16_t port) {
    // A colon is what marks IPv6: "::1" and 80 give "[::1]:80", while "box" and 80 give "box:80".
    const bool isIPv6 = host.find(':') != std::string::npos;
    return (isIPv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Endpoint Endpoint::ofHostPort(std::string host, std::uint16_t port) {
    Endpoint endpoint;
    endpoint.kind = Kind::hostPort;
    endpoint.host = std::move(host);
    endpoint.port = port;
    return endpoint;
}

std::string Endpoint::description() const {
    if (kind == Kind::hostPort) {
        return hostPortText(host, port);
    }
    // An empty domain reads as "local".
    std::string text = name + "." + type + "." + (domain.empty() ? "local" : domain) + ".";
    if (!interfaceName.empty()) {
        text += "%" + interfaceName;
    }
    return text;
}

Found Found::ofAddress(const std::string& host, std::uint16_t port) {
    Found found;
    found.key = hostPortText(host, port);
    found.endpoint = Endpoint::ofHostPort(host, port);
    return found;
}

}  // namespace Pravio
