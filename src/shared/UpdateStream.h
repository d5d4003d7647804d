#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/Area.h"

namespace Pravio {

// Changes to a running stream, sent under its number; only the fields present change it.
struct UpdateStream {
    std::optional<Area> area{};
    std::optional<bool> fit{};
    std::optional<std::int64_t> fps{};
    std::optional<std::string> quality{};
    std::optional<std::int64_t> bitrate{};     // zero or negative removes the ceiling
    std::optional<std::int64_t> resolution{};  // zero or negative returns the choice to the host

    friend bool operator==(const UpdateStream&, const UpdateStream&) = default;
};

}  // namespace Pravio
