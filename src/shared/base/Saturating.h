#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace Pravio {

// Numbers from peers arrive as JSON doubles; converting one that lies outside the target's range
// (or is NaN) with a plain cast is undefined behaviour. These clamp first: NaN gives 0, anything
// beyond either end gives that end.

// Truncates towards zero, like a cast.
template <std::integral T>
constexpr T saturatingCast(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // Both limits are powers of two (minus one for max), so the comparison against max's double,
    // which rounds up to a power of two, catches every value a cast couldn't take.
    constexpr auto low = static_cast<double>(std::numeric_limits<T>::min());
    constexpr auto high = static_cast<double>(std::numeric_limits<T>::max());
    if (value <= low) {
        return std::numeric_limits<T>::min();
    }
    if (value >= high) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(value);
}

// Rounds to the nearest whole number, halves away from zero.
template <std::integral T>
T saturatingRound(double value) {
    return saturatingCast<T>(std::round(value));
}

}  // namespace Pravio
