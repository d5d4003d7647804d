#pragma once

#include <string>

namespace Pravio {

// Clipboard text, host to client and browser to host.
struct Clipboard {
    std::string text{};

    friend bool operator==(const Clipboard&, const Clipboard&) = default;
};

}  // namespace Pravio
