#pragma once

#include <cstdint>
#include <string_view>

namespace Pravio {

// Carries out a viewer's window action ("close", "minimize", "focus" and the others) on a listed
// window of the desktop. Main queue.
class WindowActions {
public:
    virtual ~WindowActions() = default;
    // True when the desktop has carried the action out by the time this returns, so one refresh
    // of the catalog shows it; otherwise the catalog looks again once the window manager had time.
    virtual bool perform(std::string_view action, std::uint32_t windowID) = 0;
};

}  // namespace Pravio
