#pragma once

#include <string>

namespace Pravio {

// The host's answer to Identify, sent under the type identity.
struct IdentityProof {
    std::string key{};    // Base64URL of the host key's DER SubjectPublicKeyInfo
    std::string nonce{};  // Base64URL of the session's 16-byte nonce, as in the later Welcome
    std::string sig{};    // Base64URL of the 64-byte r-then-s possession signature

    friend bool operator==(const IdentityProof&, const IdentityProof&) = default;
};

}  // namespace Pravio
