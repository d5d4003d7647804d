#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Pravio {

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

}  // namespace Pravio
