#pragma once

#include <string>

namespace Pravio {

// A browser's claim of a key, its first message.
struct Identify {
    std::string key{};    // Base64URL of the DER SubjectPublicKeyInfo of its P-256 key
    std::string nonce{};  // Base64URL of at least 16 random bytes

    friend bool operator==(const Identify&, const Identify&) = default;
};

}  // namespace Pravio
