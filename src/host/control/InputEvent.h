#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "host/base/ScreenRect.h"

namespace Pravio {

// The event records the injector emits. Their kinds, numbers and fields are those of the
// desktop's classic event model (mouse event types, key codes of the ANSI keyboard, flag bits),
// so the injector's logic is the same whatever realises the events.
namespace MouseEventType {
inline constexpr int leftDown = 1;
inline constexpr int leftUp = 2;
inline constexpr int rightDown = 3;
inline constexpr int rightUp = 4;
inline constexpr int moved = 5;
inline constexpr int leftDragged = 6;
inline constexpr int rightDragged = 7;
inline constexpr int otherDown = 25;
inline constexpr int otherUp = 26;
inline constexpr int otherDragged = 27;
}  // namespace MouseEventType

namespace EventFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t function = 0x800000;
}  // namespace EventFlags

struct MouseEvent {
    int type = MouseEventType::moved;
    ScreenPoint point;
    int button = 0;  // 0 left, 1 right, 2 every other button
    std::optional<std::int64_t> clickState;
    bool operator==(const MouseEvent&) const = default;
};

// Pixel units; wheel1 is vertical (positive moves the content down), wheel2 horizontal
// (positive moves the content right).
struct ScrollEvent {
    ScreenPoint point;
    std::int32_t wheel1 = 0;
    std::int32_t wheel2 = 0;
    std::int32_t wheel3 = 0;
    std::optional<std::int64_t> scrollPhase;    // 1 began, 2 changed, 4 ended
    std::optional<std::int64_t> momentumPhase;  // 2 coasting, 3 coast ended
    std::optional<std::int64_t> continuous;     // 1 for gesture scrolling
    bool operator==(const ScrollEvent&) const = default;
};

// A key by its ANSI virtual key code, or, when `unicode` is not empty, the characters it holds
// (the key code is then 0 and means nothing).
struct KeyEvent {
    std::uint16_t keyCode = 0;
    bool down = true;
    std::uint64_t flags = 0;
    std::u16string unicode;
    bool operator==(const KeyEvent&) const = default;
};

using InputEvent = std::variant<MouseEvent, ScrollEvent, KeyEvent>;

}  // namespace Pravio
