#pragma once

#include <string>

namespace Pravio {

// A client's request to open and activate an application of the host's list.
struct LaunchApp {
    std::string app{};  // the id of an AppInfo

    friend bool operator==(const LaunchApp&, const LaunchApp&) = default;
};

}  // namespace Pravio
