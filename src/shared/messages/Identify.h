#pragma once

#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// A browser's claim of a key, its first message.
struct Identify {
    std::string key{};    // Base64URL of the DER SubjectPublicKeyInfo of its P-256 key
    std::string nonce{};  // Base64URL of at least 16 random bytes

    friend bool operator==(const Identify&, const Identify&) = default;
};

template <>
struct JSONFields<Identify> {
    static constexpr std::tuple fields{jsonField("key", &Identify::key),
                                       jsonField("nonce", &Identify::nonce)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
