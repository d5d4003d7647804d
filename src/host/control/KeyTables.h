#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace Pravio {

// USB HID keyboard usages (page 7) to ANSI virtual key codes: 118 entries, built once on first use.
const std::unordered_map<std::uint32_t, std::uint16_t>& hidKeyTable();

// The Linux input key code (KEY_* of linux/input-event-codes.h) at the physical position of an
// ANSI virtual key code; none for codes without a key there. X servers with evdev key codes (Xorg,
// Xvfb, Xwayland) number that key this plus 8.
std::optional<std::uint16_t> linuxKeyCode(std::uint16_t virtualKeyCode);

// Virtual key codes of the modifier keys pressed around a key that carries their flags.
namespace VirtualKey {
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t deleteKey = 51;
inline constexpr std::uint16_t command = 55;
inline constexpr std::uint16_t shift = 56;
inline constexpr std::uint16_t option = 58;
inline constexpr std::uint16_t control = 59;
}  // namespace VirtualKey

}  // namespace Pravio
