#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The host's answer to an accepted Greeting. The host always writes every optional field; they are
// optional so that a reader accepts a host that leaves them out.
struct Welcome {
    std::int64_t protocol = 2;
    std::string hostID{};  // 16 characters, of the host's key
    std::string name{};
    std::string platform{};
    std::optional<std::string> appVersion{};
    std::optional<std::string> boot{};   // a UUID made once per host run
    std::optional<std::string> nonce{};  // Base64URL of the session's 16 random bytes
    bool paired = false;
    std::optional<std::string> codec{};  // "hevc" or "h264", for every stream of the session
    std::optional<std::int64_t> maxStreams{};
    std::optional<std::vector<std::string>> features{};

    Welcome() = default;
    Welcome(std::string hostID, std::string name, std::string platform, std::optional<std::string> appVersion,
            std::optional<std::string> boot, std::optional<std::string> nonce, bool paired,
            std::optional<std::string> codec = {}, std::optional<std::int64_t> maxStreams = {},
            std::optional<std::vector<std::string>> features = {})
        : hostID(std::move(hostID)),
          name(std::move(name)),
          platform(std::move(platform)),
          appVersion(std::move(appVersion)),
          boot(std::move(boot)),
          nonce(std::move(nonce)),
          paired(paired),
          codec(std::move(codec)),
          maxStreams(maxStreams),
          features(std::move(features)) {}

    friend bool operator==(const Welcome&, const Welcome&) = default;
};

template <>
struct JSONFields<Welcome> {
    static constexpr std::tuple fields{jsonField("appVersion", &Welcome::appVersion),
                                       jsonField("boot", &Welcome::boot),
                                       jsonField("codec", &Welcome::codec),
                                       jsonField("features", &Welcome::features),
                                       jsonField("hostID", &Welcome::hostID),
                                       jsonField("maxStreams", &Welcome::maxStreams),
                                       jsonField("name", &Welcome::name),
                                       jsonField("nonce", &Welcome::nonce),
                                       jsonField("paired", &Welcome::paired),
                                       jsonField("platform", &Welcome::platform),
                                       jsonField("protocol", &Welcome::protocol)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
