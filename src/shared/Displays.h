#pragma once

#include <vector>

#include "shared/DisplayInfo.h"

namespace Pravio {

// The whole current list, in the catalog's order; a client replaces its previous one.
struct Displays {
    std::vector<DisplayInfo> displays{};

    friend bool operator==(const Displays&, const Displays&) = default;
};

}  // namespace Pravio
