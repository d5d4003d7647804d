/*
 * Checks how the computer's name is chosen from two optional sources, first with a table of
 * made-up values and then on the running system.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/base/ComputerName.h"

namespace Pravio {
namespace {

TEST(ComputerName, ThePrettyNameWinsWhenItHasTextElseTheKernelsName) {
    const std::optional<std::string> none;
    struct Case {
        std::optional<std::string> pretty, kernel, chosen;
    };
    // Empty text counts the same as a missing value for either source, so two empty names give no
    // name at all rather than an empty one.
    const Case cases[] = {
        {"Anna's Laptop", "anna-pc", "Anna's Laptop"},
        {"Anna's Laptop", none, "Anna's Laptop"},
        {"Anna's Laptop", "", "Anna's Laptop"},
        {"", "anna-pc", "anna-pc"},
        {none, "anna-pc", "anna-pc"},
        {"", "", none},
        {none, "", none},
        {none, none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosenComputerName(c.pretty, c.kernel), c.chosen)
            << c.pretty.value_or("(none)") << " / " << c.kernel.value_or("(none)");
    }
}

TEST(ComputerName, TheSystemGivesANameWithText) {
    const auto name = computerName();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace Pravio
