#pragma once

#include <vector>

#include "shared/messages/WindowInfo.h"
#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The whole current list, in the catalog's order; a client replaces its previous one.
struct Windows {
    std::vector<WindowInfo> windows{};

    friend bool operator==(const Windows&, const Windows&) = default;
};

template <>
struct JSONFields<Windows> {
    static constexpr std::tuple fields{jsonField("windows", &Windows::windows)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
