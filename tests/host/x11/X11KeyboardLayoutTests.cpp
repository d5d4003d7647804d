/*
 * Checks the map from characters to key strokes for the US and German layouts, and that the map is
 * scanned again only after the layout has changed. The layout belongs to the whole X server, so
 * each test switches it through a guard object that puts the US layout back when it goes out of
 * scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/x11/X11KeyboardLayout.h"

namespace Pravio::X11 {
namespace {

// Selects a layout for one test and puts the US layout back afterwards.
class SelectedLayout {
public:
    explicit SelectedLayout(const std::string& layout) {
        // Runs `setxkbmap` through the shell. `ok` stays false if the command is not found or
        // fails, and the tests that check it stop there.
        ok = std::system(("setxkbmap -layout " + layout).c_str()) == 0;
    }
    ~SelectedLayout() { [[maybe_unused]] int status = std::system("setxkbmap -layout us"); }
    bool ok = false;
};

TEST(X11KeyboardLayout, UsAndGermanLayoutsGiveTheirMaps) {
    // Each stroke is a key number and whether Shift is held: `a` and `A` share key 0. The numbers
    // name positions, so key 6 gives `z` on the US layout and `y` on the German one, and key 16
    // the reverse.
    struct Case {
        const char* layout;
        std::vector<std::pair<const char*, KeyStroke>> present;
        std::vector<const char*> absent;
    } cases[] = {
        {"us",
         {{"a", {0, false}},
          {"A", {0, true}},
          {"1", {18, false}},
          {"!", {18, true}},
          {"z", {6, false}},
          {"y", {16, false}},
          {"@", {19, true}},
          {" ", {49, false}},
          {"~", {50, true}}},
         {"\u00e4", "\u20ac"}},
        {"de",
         {{"z", {16, false}},
          {"y", {6, false}},
          {"Z", {16, true}},
          {"\u00fc", {33, false}},
          {"\u00f6", {41, false}},
          {"\u00e4", {39, false}},
          {"\u00df", {27, false}},
          {"\"", {19, true}},
          {"1", {18, false}},
          {"<", {10, false}}},
         {"\u00b4", "^"}},  // dead keys on this layout
    };
    auto source = X11KeyboardLayout::open();
    ASSERT_TRUE(source) << "these tests run under scripts/testenv, which starts Xvfb";
    // One object serves both layouts, so the second row also checks that the German map replaces
    // the US one.
    KeyboardLayout layout(source);
    for (const auto& c : cases) {
        SelectedLayout selected(c.layout);
        ASSERT_TRUE(selected.ok) << c.layout;
        const LayoutMap& map = layout.keyboardLayoutMap();
        for (const auto& [character, stroke] : c.present) {
            ASSERT_TRUE(map.count(character)) << c.layout << " " << character;
            EXPECT_EQ(map.at(character), stroke) << c.layout << " " << character;
        }
        for (const char* character : c.absent) {
            EXPECT_FALSE(map.count(character)) << c.layout << " " << character;
        }
    }
}

TEST(X11KeyboardLayout, ScansAgainOnlyWhenTheLayoutChanges) {
    auto source = X11KeyboardLayout::open();
    ASSERT_TRUE(source);
    KeyboardLayout layout(source);
    // Selected before the first lookup, so the scans are counted from a known layout. The second
    // lookup must reuse the first one's map, leaving the count at 1.
    SelectedLayout us("us");
    layout.keyboardLayoutMap();
    layout.keyboardLayoutMap();
    EXPECT_EQ(layout.scanCount(), 1);
    {
        SelectedLayout german("de");
        EXPECT_EQ(layout.keyboardLayoutMap().at("y"), (KeyStroke{6, false}));
        EXPECT_EQ(layout.scanCount(), 2);
    }
    // The inner guard has put the US layout back by now. That is a change as well, so a third scan
    // is expected and `y` returns to key 16.
    EXPECT_EQ(layout.keyboardLayoutMap().at("y"), (KeyStroke{16, false}));
    EXPECT_EQ(layout.scanCount(), 3);
}

}  // namespace
}  // namespace Pravio::X11
