#pragma once

#include <cstdint>
#include <string>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// A client's request to act on a window of the host's list.
struct WindowAction {
    std::uint32_t window = 0;  // the id of a WindowInfo
    std::string action{};      // "focus", "close", "minimize" or "fullScreen"; others do nothing

    friend bool operator==(const WindowAction&, const WindowAction&) = default;
};

template <>
struct JSONFields<WindowAction> {
    static constexpr std::tuple fields{jsonField("action", &WindowAction::action),
                                       jsonField("window", &WindowAction::window)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
