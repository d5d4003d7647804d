#pragma once

#include <vector>

#include "shared/messages/DisplayInfo.h"
#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The whole current list, in the catalog's order; a client replaces its previous one.
struct Displays {
    std::vector<DisplayInfo> displays{};

    friend bool operator==(const Displays&, const Displays&) = default;
};

template <>
struct JSONFields<Displays> {
    static constexpr std::tuple fields{jsonField("displays", &Displays::displays)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
