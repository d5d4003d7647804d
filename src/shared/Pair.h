#pragma once

#include <string>

namespace Pravio {

// The client's pairing proof, from the code its user typed.
struct Pair {
    std::string proof{};  // Base64URL of 32 bytes

    friend bool operator==(const Pair&, const Pair&) = default;
};

}  // namespace Pravio
