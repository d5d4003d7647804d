#include <gtest/gtest.h>

#include <map>

#include "host/control/KeyboardLayout.h"

namespace Pravio {
namespace {

// A layout given as a table of what each key types, so the scan's rules can be seen case by case.
class TableLayout final : public KeyboardLayoutSource {
public:
    std::optional<std::string> layout = "test";
    std::map<std::pair<std::uint16_t, bool>, std::u16string> keys;
    int translations = 0;

    std::optional<std::string> currentLayout() override { return layout; }
    std::u16string translate(std::uint16_t code, bool shift) override {
        ++translations;
        const auto found = keys.find({code, shift});
        return found == keys.end() ? std::u16string() : found->second;
    }
};

TEST(KeyboardLayout, ScanPrefersUnshiftedThenLowerKeyCodes) {
    TableLayout source;
    source.keys = {
        {{0, false}, u"a"},       {{0, true}, u"A"},   {{18, false}, u"1"},
        {{18, true}, u"!"},       {{83, false}, u"1"},  // keypad 1 doesn't replace the 1 at 18
        {{20, true}, u"a"},                             // a shifted duplicate loses to the unshifted key
        {{24, false}, u""},                             // a dead key types nothing by itself
        {{25, false}, u"ab"},                           // more than one unit
        {{26, false}, u"\xD83D"},                       // half of a surrogate pair
        {{127, true}, u"\u00e9"},
    };
    LayoutMap map;
    keyboardLayoutScan(source, map);
    EXPECT_EQ(source.translations, 256);
    const LayoutMap expected = {
        {"a", {0, false}}, {"A", {0, true}}, {"1", {18, false}}, {"!", {18, true}}, {"\u00e9", {127, true}}};
    EXPECT_EQ(map, expected);
}

TEST(KeyboardLayout, ScansOncePerSelectedLayout) {
    auto source = std::make_shared<TableLayout>();
    source->keys = {{{0, false}, u"a"}};
    KeyboardLayout layout(source);
    EXPECT_EQ(layout.keyboardLayoutMap().size(), 1u);
    EXPECT_EQ(layout.keyboardLayoutMap().size(), 1u);
    EXPECT_EQ(layout.scanCount(), 1);

    source->layout = "other";
    source->keys = {{{0, false}, u"q"}, {{12, false}, u"a"}};
    EXPECT_EQ(layout.keyboardLayoutMap().at("a"), (KeyStroke{12, false}));
    EXPECT_EQ(layout.scanCount(), 2);
}

TEST(KeyboardLayout, FallsBackToTheAnsiMap) {
    auto source = std::make_shared<TableLayout>();
    KeyboardLayout layout(source);
    // A layout that translates nothing: the fallback, and nothing cached.
    EXPECT_EQ(&layout.keyboardLayoutMap(), &ansiKeyMap());
    EXPECT_EQ(&layout.keyboardLayoutMap(), &ansiKeyMap());
    EXPECT_EQ(layout.scanCount(), 2);
    // No layout data at all.
    source->layout.reset();
    EXPECT_EQ(&layout.keyboardLayoutMap(), &ansiKeyMap());
    EXPECT_EQ(&KeyboardLayout(nullptr).keyboardLayoutMap(), &ansiKeyMap());
}

TEST(KeyboardLayout, AnsiMapHoldsUnshiftedKeysCapitalsAndSpace) {
    const LayoutMap& map = ansiKeyMap();
    EXPECT_EQ(map.size(), 46u + 26u + 1u);
    const std::pair<const char*, KeyStroke> cases[] = {
        {"a", {0, false}},  {"A", {0, true}},    {"b", {11, false}}, {"Z", {6, true}},   {"5", {23, false}},
        {"=", {24, false}}, {"\\", {42, false}}, {".", {47, false}}, {" ", {49, false}},
    };
    for (const auto& [character, stroke] : cases) {
        ASSERT_TRUE(map.count(character)) << character;
        EXPECT_EQ(map.at(character), stroke) << character;
    }
    for (const char* absent : {"!", "@", "\n", "\r", "\u00a7"}) {
        EXPECT_FALSE(map.count(absent)) << absent;
    }
}

}  // namespace
}  // namespace Pravio
