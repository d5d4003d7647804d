/*
 * Runs one table of doubles through the saturating cast and round helpers for signed 64-bit,
 * signed 32-bit and, for the cast alone, unsigned 32-bit targets. Values in range are truncated or
 * rounded with halves away from zero, values beyond it stop at the nearest limit, and NaN gives
 * zero.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "shared/base/Saturating.h"

namespace Pravio {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
constexpr auto i32max = std::numeric_limits<std::int32_t>::max();
constexpr auto i32min = std::numeric_limits<std::int32_t>::min();

TEST(Saturating, PeerDoublesNeverReachACastOutsideTheRange) {
    struct Case {
        double value;
        std::int64_t cast64, round64;
        std::int32_t cast32, round32;
        std::uint32_t castU32;
    };
    // The literal 9223372036854775807.0 is stored as 2^63, one above the 64-bit maximum, because a
    // double can't hold that maximum exactly. 2147483647.6 rounds to 2147483648, which fits 64
    // bits but saturates in 32. Negative values become 0 when unsigned.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},
        {1280.5, 1280, 1281, 1280, 1281, 1280},
        {720.4, 720, 720, 720, 720, 720},
        {-2.5, -2, -3, -2, -3, 0},
        {nan, 0, 0, 0, 0, 0},
        {inf, i64max, i64max, i32max, i32max, 0xFFFFFFFFu},
        {-inf, i64min, i64min, i32min, i32min, 0},
        {1e300, i64max, i64max, i32max, i32max, 0xFFFFFFFFu},
        {-1e300, i64min, i64min, i32min, i32min, 0},
        {9223372036854775807.0, i64max, i64max, i32max, i32max, 0xFFFFFFFFu},
        {2147483647.0, 2147483647, 2147483647, i32max, i32max, 2147483647u},
        {2147483647.6, 2147483647, 2147483648, i32max, i32max, 2147483647u},
        {4294967296.0, 4294967296, 4294967296, i32max, i32max, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturatingCast<std::int64_t>(c.value), c.cast64);
        EXPECT_EQ(saturatingRound<std::int64_t>(c.value), c.round64);
        EXPECT_EQ(saturatingCast<std::int32_t>(c.value), c.cast32);
        EXPECT_EQ(saturatingRound<std::int32_t>(c.value), c.round32);
        EXPECT_EQ(saturatingCast<std::uint32_t>(c.value), c.castU32);
    }
}

}  // namespace
}  // namespace Pravio
