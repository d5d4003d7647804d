#pragma once

#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The client's pairing proof, from the code its user typed.
struct Pair {
    std::string proof{};  // Base64URL of 32 bytes

    friend bool operator==(const Pair&, const Pair&) = default;
};

template <>
struct JSONFields<Pair> {
    static constexpr std::tuple fields{jsonField("proof", &Pair::proof)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
