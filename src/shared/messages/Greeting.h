#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The client's first message once the link is up (after Attest for a browser).
struct Greeting {
    std::int64_t protocol = 2;
    std::string name{};
    std::string platform{};  // "macos" or "web"
    std::optional<std::string> appVersion{};
    std::optional<std::vector<std::string>> codecs{};    // from "hevc" and "h264"
    std::optional<std::vector<std::string>> features{};  // "multiStream", "quality", "cursor", ...

    Greeting() = default;
    // Every sender writes protocol 2.
    Greeting(std::string name, std::string platform, std::optional<std::string> appVersion = {},
             std::optional<std::vector<std::string>> codecs = {},
             std::optional<std::vector<std::string>> features = {})
        : name(std::move(name)),
          platform(std::move(platform)),
          appVersion(std::move(appVersion)),
          codecs(std::move(codecs)),
          features(std::move(features)) {}

    friend bool operator==(const Greeting&, const Greeting&) = default;
};

template <>
struct JSONFields<Greeting> {
    static constexpr std::tuple fields{
        jsonField("appVersion", &Greeting::appVersion), jsonField("codecs", &Greeting::codecs),
        jsonField("features", &Greeting::features),     jsonField("name", &Greeting::name),
        jsonField("platform", &Greeting::platform),     jsonField("protocol", &Greeting::protocol)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
