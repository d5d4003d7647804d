#pragma once

#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// Clipboard text, host to client and browser to host.
struct Clipboard {
    std::string text{};

    friend bool operator==(const Clipboard&, const Clipboard&) = default;
};

template <>
struct JSONFields<Clipboard> {
    static constexpr std::tuple fields{jsonField("text", &Clipboard::text)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
