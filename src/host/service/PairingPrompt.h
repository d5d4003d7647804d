#pragma once

#include <chrono>
#include <string>

namespace Pravio {

// The pairing code the host shows while a new device pairs.
struct PairingPrompt {
    std::string code;  // the eight digits
    std::string deviceName;
    std::chrono::system_clock::time_point expires;
    friend bool operator==(const PairingPrompt&, const PairingPrompt&) = default;
};

}  // namespace Pravio
