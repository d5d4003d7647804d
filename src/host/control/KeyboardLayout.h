#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/control/KeyboardLayoutSource.h"
#include "host/control/LayoutMap.h"

namespace Pravio {

// Fills `map` from the keys 0 to 127, unshifted first: the first key found for a character wins.
void keyboardLayoutScan(KeyboardLayoutSource& source, LayoutMap& map);

// keyboardLayoutMap with its cache: one scan per selected layout. Main queue only.
class KeyboardLayout {
public:
    explicit KeyboardLayout(std::shared_ptr<KeyboardLayoutSource> source) : source_(std::move(source)) {}

    // Never empty: ansiKeyMap when the layout can't be read or translates to nothing.
    const LayoutMap& keyboardLayoutMap();
    int scanCount() const { return scans_; }

private:
    std::shared_ptr<KeyboardLayoutSource> source_;
    std::optional<std::string> cachedLayout_;
    LayoutMap cachedMap_;
    int scans_ = 0;
};

}  // namespace Pravio
