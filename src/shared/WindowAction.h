#pragma once

#include <cstdint>
#include <string>

namespace Pravio {

// A client's request to act on a window of the host's list.
struct WindowAction {
    std::uint32_t window = 0;  // the id of a WindowInfo
    std::string action{};      // "focus", "close", "minimize" or "fullScreen"; others do nothing

    friend bool operator==(const WindowAction&, const WindowAction&) = default;
};

}  // namespace Pravio
