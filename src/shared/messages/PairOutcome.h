#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The host's answer to Pair. Success carries proof, hostID and name; failure carries reason
// ("wrong" and "locked" with left, "expired", and "notStored" when the host couldn't save it).
struct PairOutcome {
    bool ok = false;
    std::optional<std::string> proof{};  // Base64URL of the 32-byte host proof
    std::optional<std::string> hostID{};
    std::optional<std::string> name{};
    std::optional<std::string> reason{};
    std::optional<std::int64_t> left{};  // codes the pairing gate still accepts

    friend bool operator==(const PairOutcome&, const PairOutcome&) = default;
};

template <>
struct JSONFields<PairOutcome> {
    static constexpr std::tuple fields{
        jsonField("hostID", &PairOutcome::hostID), jsonField("left", &PairOutcome::left),
        jsonField("name", &PairOutcome::name),     jsonField("ok", &PairOutcome::ok),
        jsonField("proof", &PairOutcome::proof),   jsonField("reason", &PairOutcome::reason)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
