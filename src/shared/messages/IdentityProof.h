#pragma once

#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The host's answer to Identify, sent under the type identity.
struct IdentityProof {
    std::string key{};    // Base64URL of the host key's DER SubjectPublicKeyInfo
    std::string nonce{};  // Base64URL of the session's 16-byte nonce, as in the later Welcome
    std::string sig{};    // Base64URL of the 64-byte r-then-s possession signature

    friend bool operator==(const IdentityProof&, const IdentityProof&) = default;
};

template <>
struct JSONFields<IdentityProof> {
    static constexpr std::tuple fields{jsonField("key", &IdentityProof::key),
                                       jsonField("nonce", &IdentityProof::nonce),
                                       jsonField("sig", &IdentityProof::sig)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
