#pragma once

#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// A client's request to open and activate an application of the host's list.
struct LaunchApp {
    std::string app{};  // the id of an AppInfo

    friend bool operator==(const LaunchApp&, const LaunchApp&) = default;
};

template <>
struct JSONFields<LaunchApp> {
    static constexpr std::tuple fields{jsonField("app", &LaunchApp::app)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
