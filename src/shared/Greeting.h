#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace Pravio
