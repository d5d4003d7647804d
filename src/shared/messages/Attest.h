#pragma once

#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// A browser's proof that it holds the key it claimed.
struct Attest {
    std::string sig{};  // Base64URL of the browser's possession signature

    friend bool operator==(const Attest&, const Attest&) = default;
};

template <>
struct JSONFields<Attest> {
    static constexpr std::tuple fields{jsonField("sig", &Attest::sig)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
