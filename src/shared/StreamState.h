#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace Pravio
