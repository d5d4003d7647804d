#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/messages/Area.h"
#include "shared/wire/JSONFieldTable.h"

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

template <>
struct JSONFields<UpdateStream> {
    static constexpr std::tuple fields{
        jsonField("area", &UpdateStream::area),       jsonField("bitrate", &UpdateStream::bitrate),
        jsonField("fit", &UpdateStream::fit),         jsonField("fps", &UpdateStream::fps),
        jsonField("quality", &UpdateStream::quality), jsonField("resolution", &UpdateStream::resolution)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
