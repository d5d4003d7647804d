#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shared/base/HashCombine.h"
#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// One application the host can launch.
struct AppInfo {
    std::string id{};  // the key of its icon and the value LaunchApp carries
    std::string name{};
    std::optional<bool> running{};

    friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

template <>
struct JSONFields<AppInfo> {
    static constexpr std::tuple fields{jsonField("id", &AppInfo::id), jsonField("name", &AppInfo::name),
                                       jsonField("running", &AppInfo::running)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio

template <>
struct std::hash<Pravio::AppInfo> {
    std::size_t operator()(const Pravio::AppInfo& a) const {
        return Pravio::hashValues(a.id, a.name, a.running);
    }
};
