#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string_view>

#include "shared/identity/Fingerprint.h"
#include "shared/identity/TLSIdentity.h"

namespace Pravio {

// A device's identity: its P-256 key, the key's fingerprint, and a self-signed certificate made
// afresh for this run together with the key as the TLS layer presents them.
struct Identity {
    std::shared_ptr<EVP_PKEY> privateKey;
    Fingerprint fingerprint{};
    TLSIdentity tls;

    // Loads the key stored for the account, making and storing a new one only when there is none.
    // A stored item that can't be read or isn't a valid key gives none and stays where it is, so the
    // load keeps failing until someone removes it. Runs on the caller's thread and blocks on the disk.
    static std::optional<Identity> load(std::string_view service, std::string_view account,
                                        std::optional<std::string_view> accessGroup = std::nullopt);

    // The identity of a key: its fingerprint and a new certificate that is checked to carry that key.
    static std::optional<Identity> make(std::shared_ptr<EVP_PKEY> privateKey);
};

}  // namespace Pravio
