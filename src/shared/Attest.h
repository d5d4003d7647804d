#pragma once

#include <string>

namespace Pravio {

// A browser's proof that it holds the key it claimed.
struct Attest {
    std::string sig{};  // Base64URL of the browser's possession signature

    friend bool operator==(const Attest&, const Attest&) = default;
};

}  // namespace Pravio
