#pragma once

#include <cstdint>

namespace Pravio {

// The bits of Input.mods.
namespace Modifier {
inline constexpr std::int64_t shift = 1;
inline constexpr std::int64_t control = 2;
inline constexpr std::int64_t option = 4;   // alt
inline constexpr std::int64_t command = 8;  // meta
inline constexpr std::int64_t capsLock = 16;
inline constexpr std::int64_t function = 32;  // fn
}  // namespace Modifier

}  // namespace Pravio
