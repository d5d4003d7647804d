#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shared/HashCombine.h"

namespace Pravio {

// One application the host can launch.
struct AppInfo {
    std::string id{};  // the key of its icon and the value LaunchApp carries
    std::string name{};
    std::optional<bool> running{};

    friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

}  // namespace Pravio

template <>
struct std::hash<Pravio::AppInfo> {
    std::size_t operator()(const Pravio::AppInfo& a) const {
        return Pravio::hashValues(a.id, a.name, a.running);
    }
};
