#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "host/control/KeyTables.h"

namespace Pravio {
namespace {

// Runs of consecutive HID usages (keyboard page) and the virtual key each one presses, written out
// by hand from the protocol's key table, so two keys trading places can't pass unnoticed.
struct UsageRun {
    std::uint32_t first;
    std::vector<std::uint16_t> codes;
};

const std::vector<UsageRun> table = {
    {4, {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6}},
    {30, {18, 19, 20, 21, 23, 22, 26, 28, 25, 29}},
    {40, {36, 53, 51, 48, 49}},
    {45, {27, 24, 33, 30, 42, 42}},
    {51, {41, 39, 50, 43, 47, 44, 57}},
    {58, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111}},
    {70, {105, 107, 113, 114}},
    {74, {115, 116, 117, 119, 121}},
    {79, {124, 123, 125, 126}},
    {83, {71, 75, 67, 78, 69, 76}},
    {89, {83, 84, 85, 86, 87, 88, 89, 91, 92, 82, 65}},
    {100, {10}},
    {103, {81}},
    {104, {105, 107, 113, 106, 64, 79, 80, 90}},
    {135, {94}},
    {137, {93}},
    {144, {104, 102}},
    {224, {59, 56, 58, 55, 62, 60, 61, 54}},
};

TEST(HidKeyTable, EveryUsageAndNothingElse) {
    std::size_t listed = 0;
    for (const UsageRun& run : table) {
        for (std::size_t i = 0; i < run.codes.size(); ++i) {
            const std::uint32_t usage = run.first + static_cast<std::uint32_t>(i);
            const auto found = hidKeyTable().find(usage);
            ASSERT_NE(found, hidKeyTable().end()) << "usage " << usage;
            EXPECT_EQ(found->second, run.codes[i]) << "usage " << usage;
            ++listed;
        }
    }
    EXPECT_EQ(listed, 118u);
    EXPECT_EQ(hidKeyTable().size(), listed);
}

}  // namespace
}  // namespace Pravio
