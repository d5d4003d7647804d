#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/service/ClientOrder.h"

namespace Pravio {
namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return nameOrderKey(a) < nameOrderKey(b); });
    return names;
}

TEST(ClientOrder, SortsByUnicodeScalarsWithoutLocale) {
    EXPECT_EQ(sorted({"b", "A", "a", "B"}), (std::vector<std::string>{"A", "B", "a", "b"}));
    // U+00E9 comes after "z" by its scalar value, whatever a locale would say.
    EXPECT_EQ(sorted({"\u00e9", "z", "e"}), (std::vector<std::string>{"e", "z", "\u00e9"}));
    // Scalar order, not UTF-16 order: U+FF5E sorts before U+1F600.
    EXPECT_EQ(sorted({"\U0001F600", "\uFF5E"}), (std::vector<std::string>{"\uFF5E", "\U0001F600"}));
}

TEST(ClientOrder, CanonicallyEquivalentNamesAreEqual) {
    EXPECT_EQ(nameOrderKey("Caf\u00e9"), nameOrderKey("Cafe\u0301"));
    EXPECT_NE(nameOrderKey("Cafe"), nameOrderKey("Caf\u00e9"));
}

TEST(ClientOrder, NamesThatAreNotUTF8StillHaveAKey) {
    EXPECT_EQ(nameOrderKey("a\xff"), nameOrderKey("a\xfe"));
    EXPECT_LT(nameOrderKey("a\xff"), nameOrderKey("b"));
}

}  // namespace
}  // namespace Pravio
