#pragma once

#include <vector>

#include "shared/AppInfo.h"

namespace Pravio {

// The whole current list, in the catalog's order; a client replaces its previous one.
struct Apps {
    std::vector<AppInfo> apps{};

    friend bool operator==(const Apps&, const Apps&) = default;
};

}  // namespace Pravio
