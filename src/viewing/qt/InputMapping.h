#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/messages/Input.h"

namespace Pravio {

// How the video surface turns the person's pointer, wheel and keys into Input values. Everything
// here works on plain numbers taken from the events, so tables can test it without an X server.
namespace InputMapping {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// The picture's rectangle inside a view of the given size, fitted with its aspect kept and
// centred; the whole view while the picture's size is unknown.
Rect videoRect(double viewWidth, double viewHeight, double pictureWidth, double pictureHeight);

// A point of the view as fractions of the picture from its top-left corner, clamped to 0..1;
// (0, 0) when the rectangle is empty.
std::pair<double, double> normalizedPoint(const Rect& picture, double x, double y);

// The USB HID usage (keyboard page) of an X key code on an evdev keymap (Linux key code + 8), for
// the 75 keys that travel; none for the rest (modifiers, keypad, F13 and up, media keys).
std::optional<std::int64_t> keyUsage(std::uint32_t xKeyCode);

// Modifier bits from an X event's state: Shift, Control, Alt (Mod1) as option, Super (Mod4) as
// command, Caps Lock. The function bit is never set.
std::int64_t modifierBits(std::uint32_t xState);

// A key event; none for keys that don't travel and for the release half of an X auto-repeat,
// so a held key gives a down per repeat and one up.
std::optional<Input> keyInput(std::uint32_t xKeyCode, std::uint32_t xState, bool pressed, bool autoRepeat);

enum class ScrollPhase { none, began, changed, ended, momentum, momentumEnded };

// A wheel or touchpad scroll at a point of the view. Wheel steps are counted in eighths of a
// degree (120 a notch, one line each, 12 points a line); precise deltas are in points. The signs
// are the event's: positive y scrolls the content down.
Input scrollInput(const Rect& picture, double x, double y, double deltaX, double deltaY, bool precise,
                  ScrollPhase phase);

std::optional<InputPhase> phaseWord(ScrollPhase phase);

Input pointerInput(const Rect& picture, InputKind kind, double x, double y,
                   std::optional<std::int64_t> button = std::nullopt);

}  // namespace InputMapping
}  // namespace Pravio
