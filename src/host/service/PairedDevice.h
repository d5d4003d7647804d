#pragma once

#include <chrono>
#include <string>

namespace Pravio {

// A client this host has paired with. The fingerprint (Base64URL of the SHA-256 of the client's
// public key, without padding) is the device's identity; at most one record per fingerprint.
struct PairedDevice {
    using Date = std::chrono::system_clock::time_point;

    std::string fingerprint;
    std::string name;      // from the client's latest greeting
    std::string platform;  // from the greeting it paired with
    Date pairedAt;
    Date lastSeen;  // the last greeting as a paired client; pairedAt until then

    friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

}  // namespace Pravio
