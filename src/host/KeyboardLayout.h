#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Pravio {

// The key that types a character on the selected layout, by ANSI virtual key code.
struct KeyStroke {
    std::uint16_t keyCode = 0;
    bool shift = false;
    bool operator==(const KeyStroke&) const = default;
};

// Keyed by one user-perceived character in UTF-8.
using LayoutMap = std::map<std::string, KeyStroke, std::less<>>;

// The fallback: the unshifted ANSI characters, the capital letters with Shift and the space.
const LayoutMap& ansiKeyMap();

// What the desktop says about the keyboard layout selected now.
class KeyboardLayoutSource {
public:
    virtual ~KeyboardLayoutSource() = default;
    // The selected layout's identifier, "?" when it has none; none when there is no layout data.
    virtual std::optional<std::string> currentLayout() = 0;
    // The UTF-16 units the key at a virtual key code types on that layout, without modifiers or
    // with Shift alone; empty when the key types nothing by itself (dead keys, function keys).
    virtual std::u16string translate(std::uint16_t virtualKeyCode, bool shift) = 0;
};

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
