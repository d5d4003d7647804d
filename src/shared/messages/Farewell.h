#pragma once

#include <optional>
#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The last message of the side that ends a session.
struct Farewell {
    // "error", "timeout", "quit", "version", "pairingClosed", "disconnected", "removed"; readers
    // also know "ended" and "busy".
    std::string reason{};
    std::optional<std::string> message{};  // a sentence for the other side's user

    friend bool operator==(const Farewell&, const Farewell&) = default;
};

template <>
struct JSONFields<Farewell> {
    static constexpr std::tuple fields{jsonField("message", &Farewell::message),
                                       jsonField("reason", &Farewell::reason)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
