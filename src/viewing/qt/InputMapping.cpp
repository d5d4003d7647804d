#include "viewing/qt/InputMapping.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "shared/wire/Modifier.h"

namespace Pravio::InputMapping {
namespace {

constexpr std::uint32_t evdevOffset = 8;

// Linux key codes (linux/input-event-codes.h) to HID usages.
const std::unordered_map<std::uint32_t, std::int64_t>& usageTable() {
    static const auto* table = [] {
        auto* map = new std::unordered_map<std::uint32_t, std::int64_t>;
        // Letters, by row: Q W E R T Y U I O P, A S D F G H J K L, Z X C V B N M.
        const std::pair<std::uint32_t, char> letters[] = {
            {16, 'Q'}, {17, 'W'}, {18, 'E'}, {19, 'R'}, {20, 'T'}, {21, 'Y'}, {22, 'U'}, {23, 'I'}, {24, 'O'},
            {25, 'P'}, {30, 'A'}, {31, 'S'}, {32, 'D'}, {33, 'F'}, {34, 'G'}, {35, 'H'}, {36, 'J'}, {37, 'K'},
            {38, 'L'}, {44, 'Z'}, {45, 'X'}, {46, 'C'}, {47, 'V'}, {48, 'B'}, {49, 'N'}, {50, 'M'}};
        for (const auto& [code, letter] : letters) {
            (*map)[code] = 4 + (letter - 'A');
        }
        // Digits 1..9 then 0 on key codes 2..11, usages 30..39.
        for (std::uint32_t code = 2; code <= 11; ++code) {
            (*map)[code] = 30 + static_cast<std::int64_t>(code - 2);
        }
        const std::pair<std::uint32_t, std::int64_t> rest[] = {
            {28, 40},   // Return
            {1, 41},    // Escape
            {14, 42},   // Backspace
            {15, 43},   // Tab
            {57, 44},   // Space
            {12, 45},   // minus
            {13, 46},   // equals
            {26, 47},   // left bracket
            {27, 48},   // right bracket
            {43, 49},   // backslash
            {39, 51},   // semicolon
            {40, 52},   // quote
            {41, 53},   // grave accent
            {51, 54},   // comma
            {52, 55},   // period
            {53, 56},   // slash
            {58, 57},   // Caps Lock
            {59, 58},   // F1
            {60, 59},   // F2
            {61, 60},   // F3
            {62, 61},   // F4
            {63, 62},   // F5
            {64, 63},   // F6
            {65, 64},   // F7
            {66, 65},   // F8
            {67, 66},   // F9
            {68, 67},   // F10
            {87, 68},   // F11
            {88, 69},   // F12
            {102, 74},  // Home
            {104, 75},  // Page Up
            {111, 76},  // forward Delete
            {107, 77},  // End
            {109, 78},  // Page Down
            {106, 79},  // Right
            {105, 80},  // Left
            {108, 81},  // Down
            {103, 82},  // Up
            {86, 100},  // the ISO key left of 1 on a Mac, next to left Shift here
        };
        for (const auto& [code, usage] : rest) {
            (*map)[code] = usage;
        }
        return map;
    }();
    return *table;
}

double clamp01(double value) {
    if (!(value > 0)) {
        return 0;
    }
    return std::min(value, 1.0);
}

}  // namespace

Rect videoRect(double viewWidth, double viewHeight, double pictureWidth, double pictureHeight) {
    const Rect bounds{0, 0, std::isfinite(viewWidth) ? viewWidth : 0,
                      std::isfinite(viewHeight) ? viewHeight : 0};
    if (!(pictureWidth > 0) || !(pictureHeight > 0) || !std::isfinite(pictureWidth) ||
        !std::isfinite(pictureHeight) || !(bounds.width > 0) || !(bounds.height > 0)) {
        return bounds;
    }
    // The side that limits keeps the view's own length exactly.
    double width = bounds.width;
    double height = bounds.height;
    if (bounds.width / pictureWidth <= bounds.height / pictureHeight) {
        height = pictureHeight * bounds.width / pictureWidth;
    } else {
        width = pictureWidth * bounds.height / pictureHeight;
    }
    return {(bounds.width - width) * 0.5, (bounds.height - height) * 0.5, width, height};
}

std::pair<double, double> normalizedPoint(const Rect& picture, double x, double y) {
    if (!(picture.width > 0) || !(picture.height > 0)) {
        return {0, 0};
    }
    return {clamp01((x - picture.x) / picture.width), clamp01((y - picture.y) / picture.height)};
}

std::optional<std::int64_t> keyUsage(std::uint32_t xKeyCode) {
    if (xKeyCode < evdevOffset) {
        return std::nullopt;
    }
    const auto& table = usageTable();
    const auto found = table.find(xKeyCode - evdevOffset);
    if (found == table.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::int64_t modifierBits(std::uint32_t xState) {
    // X core masks: Shift 1, Lock 2, Control 4, Mod1 8, Mod4 64.
    std::int64_t bits = 0;
    if (xState & 1u) {
        bits |= Modifier::shift;
    }
    if (xState & 4u) {
        bits |= Modifier::control;
    }
    if (xState & 8u) {
        bits |= Modifier::option;
    }
    if (xState & 64u) {
        bits |= Modifier::command;
    }
    if (xState & 2u) {
        bits |= Modifier::capsLock;
    }
    return bits;
}

std::optional<Input> keyInput(std::uint32_t xKeyCode, std::uint32_t xState, bool pressed, bool autoRepeat) {
    if (!pressed && autoRepeat) {
        return std::nullopt;
    }
    const auto usage = keyUsage(xKeyCode);
    if (!usage) {
        return std::nullopt;
    }
    Input input;
    input.kind = InputKind::key;
    input.usage = *usage;
    input.down = pressed;
    input.mods = modifierBits(xState);
    return input;
}

std::optional<InputPhase> phaseWord(ScrollPhase phase) {
    switch (phase) {
        case ScrollPhase::began:
            return InputPhase::began;
        case ScrollPhase::changed:
            return InputPhase::changed;
        case ScrollPhase::ended:
            return InputPhase::ended;
        case ScrollPhase::momentum:
            return InputPhase::coast;
        case ScrollPhase::momentumEnded:
            return InputPhase::coastEnd;
        case ScrollPhase::none:
            break;
    }
    return std::nullopt;
}

Input scrollInput(const Rect& picture, double x, double y, double deltaX, double deltaY, bool precise,
                  ScrollPhase phase) {
    const auto [fx, fy] = normalizedPoint(picture, x, y);
    // A notch is 120 eighths of a degree, one line, 12 points.
    const double toPoints = precise ? 1.0 : 12.0 / 120.0;
    const auto finite = [](double value) { return std::isfinite(value) ? value : 0.0; };
    Input input;
    input.kind = InputKind::scroll;
    input.x = fx;
    input.y = fy;
    input.dx = finite(deltaX) * toPoints / std::max(1.0, picture.width);
    input.dy = finite(deltaY) * toPoints / std::max(1.0, picture.height);
    input.phase = phaseWord(phase);
    return input;
}

Input pointerInput(const Rect& picture, InputKind kind, double x, double y,
                   std::optional<std::int64_t> button) {
    const auto [fx, fy] = normalizedPoint(picture, x, y);
    Input input;
    input.kind = kind;
    input.x = fx;
    input.y = fy;
    input.b = button;
    return input;
}

}  // namespace Pravio::InputMapping
