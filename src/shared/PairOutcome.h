#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Pravio {

// The host's answer to Pair. Success carries proof, hostID and name; failure carries reason
// ("wrong", "expired", "locked") and, except for "expired", left.
struct PairOutcome {
    bool ok = false;
    std::optional<std::string> proof{};  // Base64URL of the 32-byte host proof
    std::optional<std::string> hostID{};
    std::optional<std::string> name{};
    std::optional<std::string> reason{};
    std::optional<std::int64_t> left{};  // codes the pairing gate still accepts

    friend bool operator==(const PairOutcome&, const PairOutcome&) = default;
};

}  // namespace Pravio
