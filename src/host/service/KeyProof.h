#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "shared/base/Bytes.h"
#include "shared/identity/Fingerprint.h"
#include "shared/identity/Identity.h"
#include "shared/messages/IdentityProof.h"

namespace Pravio {

// The in-band proof of keys a browser runs, since it has no TLS client certificate: the browser
// claims its key with a nonce of its own (identify), the host answers with its key and its
// signature of that nonce, and the browser signs the session's nonce and the host's key (attest).
// Each step comes once and in this order; anything else is refused.
//
// Threads: the session queue only, like the session's reader.
class KeyProof {
public:
    using Nonce = std::array<std::uint8_t, 16>;

    KeyProof(Identity identity, Nonce nonce);

    // An identify message's body: the host's answer to send, or none when the claim is refused.
    std::optional<IdentityProof> identify(ByteView body);
    // An attest message's body: the fingerprint of the key the browser proved, or none when refused.
    std::optional<Fingerprint> attest(ByteView body);
    // Whether the browser has proved its key.
    bool proved() const { return proved_; }

private:
    const Identity identity_;
    const Nonce nonce_;
    std::optional<Bytes> claimedKey_;
    bool proved_ = false;
};

}  // namespace Pravio
