#include "host/control/KeyTables.h"

#include <array>
#include <utility>

#include "shared/base/NoDestructor.h"

namespace Pravio {

const std::unordered_map<std::uint32_t, std::uint16_t>& hidKeyTable() {
    static NoDestructor<std::unordered_map<std::uint32_t, std::uint16_t>> table([] {
        std::unordered_map<std::uint32_t, std::uint16_t> built;
        auto* map = &built;
        auto run = [map](std::uint32_t first, std::initializer_list<std::uint16_t> codes) {
            for (std::uint16_t code : codes) {
                map->emplace(first++, code);
            }
        };
        run(4,
            {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6});
        run(30, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29});
        run(40, {36, 53, 51, 48, 49});
        run(45, {27, 24, 33, 30, 42, 42});
        run(51, {41, 39, 50, 43, 47, 44, 57});
        run(58, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111});
        run(70, {105, 107, 113, 114});
        run(74, {115, 116, 117, 119, 121});
        run(79, {124, 123, 125, 126});
        run(83, {71, 75, 67, 78, 69, 76});
        run(89, {83, 84, 85, 86, 87, 88, 89, 91, 92, 82, 65});
        run(100, {10});
        run(103, {81});
        run(104, {105, 107, 113, 106, 64, 79, 80, 90});
        run(135, {94});
        run(137, {93});
        run(144, {104, 102});
        run(224, {59, 56, 58, 55, 62, 60, 61, 54});
        return built;
    }());
    return *table;
}

std::optional<std::uint16_t> linuxKeyCode(std::uint16_t virtualKeyCode) {
    // Indexed by virtual key code; 0 where no key sits (fn, the volume keys and unused codes).
    static constexpr std::array<std::uint16_t, 128> table = {
        30,  31,  32,  33,  35,  34,  44,  45,   // 0-7: a s d f h g z x
        46,  47,  86,  48,  16,  17,  18,  19,   // 8-15: c v (ISO section) b q w e r
        21,  20,  2,   3,   4,   5,   7,   6,    // 16-23: y t 1 2 3 4 6 5
        13,  10,  8,   12,  9,   11,  27,  24,   // 24-31: = 9 7 - 8 0 ] o
        22,  26,  23,  25,  28,  38,  36,  40,   // 32-39: u [ i p Return l j '
        37,  39,  43,  51,  53,  49,  50,  52,   // 40-47: k ; \ , / n m .
        15,  57,  41,  14,  0,   1,   126, 125,  // 48-55: Tab Space ` Backspace - Escape RCmd LCmd
        42,  58,  56,  29,  54,  100, 97,  0,    // 56-63: Shift Caps Option Control RShift ROpt RCtrl fn
        187, 83,  0,   55,  0,   78,  0,   69,   // 64-71: F17 KP. - KP* - KP+ - NumLock
        0,   0,   0,   98,  96,  0,   74,  188,  // 72-79: - - - KP/ KPEnter - KP- F18
        189, 117, 82,  79,  80,  81,  75,  76,   // 80-87: F19 KP= KP0 KP1 KP2 KP3 KP4 KP5
        77,  71,  190, 72,  73,  124, 89,  0,    // 88-95: KP6 KP7 F20 KP8 KP9 Yen Ro -
        63,  64,  65,  61,  66,  67,  123, 87,   // 96-103: F5 F6 F7 F3 F8 F9 Eisu(Hanja) F11
        122, 183, 186, 184, 0,   68,  0,   88,   // 104-111: Kana(Hangeul) F13 F16 F14 - F10 - F12
        0,   185, 110, 102, 104, 111, 62,  107,  // 112-119: - F15 Insert Home PageUp Delete F4 End
        60,  109, 59,  105, 106, 108, 103, 0,    // 120-127: F2 PageDown F1 Left Right Down Up -
    };
    if (virtualKeyCode >= table.size() || table[virtualKeyCode] == 0) {
        return std::nullopt;
    }
    return table[virtualKeyCode];
}

}  // namespace Pravio
