#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The host's report on one stream, sent under its number. The size, rate and quality fields go
// with "live".
struct StreamState {
    std::string state{};                  // "starting", "live" or "ended"
    std::optional<std::string> reason{};  // "asleep", "closed", "tooMany", "notFound", ...
    std::optional<std::int64_t> width{};  // encoded pixels
    std::optional<std::int64_t> height{};
    std::optional<std::int64_t> pointWidth{};  // captured points, rounded
    std::optional<std::int64_t> pointHeight{};
    std::optional<std::int64_t> fps{};
    std::optional<std::string> quality{};
    std::optional<std::int64_t> bitrate{};     // the encoder's target; absent without an encoder
    std::optional<std::int64_t> resolution{};  // 0 when the host chooses; always written with "live"

    friend bool operator==(const StreamState&, const StreamState&) = default;
};

template <>
struct JSONFields<StreamState> {
    static constexpr std::tuple fields{jsonField("bitrate", &StreamState::bitrate),
                                       jsonField("fps", &StreamState::fps),
                                       jsonField("height", &StreamState::height),
                                       jsonField("pointHeight", &StreamState::pointHeight),
                                       jsonField("pointWidth", &StreamState::pointWidth),
                                       jsonField("quality", &StreamState::quality),
                                       jsonField("reason", &StreamState::reason),
                                       jsonField("resolution", &StreamState::resolution),
                                       jsonField("state", &StreamState::state),
                                       jsonField("width", &StreamState::width)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
