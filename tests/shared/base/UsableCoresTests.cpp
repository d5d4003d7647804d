#include <gtest/gtest.h>
#include <sched.h>

#include "shared/base/UsableCores.h"

namespace Pravio {
namespace {

// Held to one CPU, as `taskset -c 3` holds a program, it counts that one, not every core the
// machine has (which is all the standard library's count knows of).
TEST(UsableCores, CountsTheCoresTheAffinityLeaves) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableCores(), CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const int held = usableCores();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(held, 1);
}

}  // namespace
}  // namespace Pravio
