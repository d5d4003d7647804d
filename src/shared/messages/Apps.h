#pragma once

#include <vector>

#include "shared/messages/AppInfo.h"
#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// The whole current list, in the catalog's order; a client replaces its previous one.
struct Apps {
    std::vector<AppInfo> apps{};

    friend bool operator==(const Apps&, const Apps&) = default;
};

template <>
struct JSONFields<Apps> {
    static constexpr std::tuple fields{jsonField("apps", &Apps::apps)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
