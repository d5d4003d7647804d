/*
 * Feeds JSON text to SyntheticDemo::decode and checks the optional it returns. One full sample is
 * compared field by field, then a table of small documents shows where decoding succeeds and where
 * it yields nothing. Decoding is all or nothing: a single bad window or display value leaves no
 * partial demo behind. The tests share no state apart from the constant sample text.
 */
#include <gtest/gtest.h>

#include "host/synthetic/SyntheticDemo.h"

namespace Pravio {
namespace {

// Besides the known fields, the sample carries two unknown keys, "extra" and "colour", which must
// not make decoding fail. It also mixes relative and absolute picture paths.
constexpr const char* goodDemo = R"({
  "name": "Studio", "extra": [1, 2],
  "display": {"name": "Studio Display", "image": "desk.png", "width": 1920, "height": 1080.0, "scale": 2},
  "windows": [
    {"title": "Mail", "app": "Mail", "bundle": "com.example.mail", "image": "mail.jpg", "icon": "icons/mail.png",
     "x": 10, "y": 20.5, "width": 800, "height": 600},
    {"title": "Draft", "app": "Mail", "bundle": "com.example.mail", "image": "/abs/draft.png", "icon": null,
     "x": 0, "y": 0, "width": 300, "height": 200, "colour": "ignored"}
  ]
})";

TEST(SyntheticDemo, DecodesEveryField) {
    const auto demo = SyntheticDemo::decode(goodDemo);
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->name, "Studio");
    EXPECT_EQ(demo->display.name, "Studio Display");
    EXPECT_EQ(demo->display.image, "desk.png");
    EXPECT_EQ(demo->display.width, 1920);
    // A decimal point alone is no fault: 1080.0 has no fraction and reads as 1080, while the table
    // below rejects a width of 100.5.
    EXPECT_EQ(demo->display.height, 1080);
    EXPECT_EQ(demo->display.scale, 2.0);
    ASSERT_EQ(demo->windows.size(), 2u);
    const SyntheticDemo::Win& mail = demo->windows[0];
    EXPECT_EQ(mail.title, "Mail");
    EXPECT_EQ(mail.bundle, "com.example.mail");
    EXPECT_EQ(mail.icon, "icons/mail.png");
    // Window positions keep their fraction, unlike the display's size.
    EXPECT_EQ(mail.y, 20.5);
    EXPECT_EQ(mail.width, 800);
    EXPECT_FALSE(demo->windows[1].icon);  // null reads as absent
}

TEST(SyntheticDemo, RejectsTheWholeFileForOneFault) {
    // Both fragments leave out an optional value, scale here and icon in win, so the minimal row
    // proves that neither is needed. This one is a bare member without outer braces; the rows add
    // the braces and commas around it.
    const std::string display = R"("display": {"name": "D", "image": "d.png", "width": 100, "height": 50})";
    const std::string win = R"({"title": "T", "app": "A", "bundle": "b", "image": "i.png", "x": 1, "y": 2,
                                "width": 3, "height": 4})";
    struct Case {
        const char* what;
        std::string json;
        bool decodes;
    };
    // The minimal row must stay first, because cases[0] is decoded again at the end. A display
    // width of 16384 still decodes, while 0 and 16385 do not. In the UTF-8 row the byte C3 opens a
    // two-byte sequence, but 28 is no continuation byte.
    const Case cases[] = {
        {"minimal", "{\"name\": \"N\", " + display + ", \"windows\": [" + win + "]}", true},
        {"no windows at all is fine", "{\"name\": \"N\", " + display + ", \"windows\": []}", true},
        {"lacks windows", "{\"name\": \"N\", " + display + "}", false},
        {"lacks name", "{" + display + ", \"windows\": []}", false},
        {"lacks display", R"({"name": "N", "windows": []})", false},
        {"window lacks x",
         "{\"name\": \"N\", " + display +
             R"(, "windows": [{"title": "T", "app": "A", "bundle": "b", "image": "i", "y": 2, "width": 3, "height": 4}]})",
         false},
        {"window is not an object", "{\"name\": \"N\", " + display + ", \"windows\": [3]}", false},
        {"x is text",
         "{\"name\": \"N\", " + display +
             R"(, "windows": [{"title": "T", "app": "A", "bundle": "b", "image": "i", "x": "1", "y": 2,
                                "width": 3, "height": 4}]})",
         false},
        {"icon is a number",
         "{\"name\": \"N\", " + display +
             R"(, "windows": [{"title": "T", "app": "A", "bundle": "b", "image": "i", "icon": 5,
                                "x": 1, "y": 2, "width": 3, "height": 4}]})",
         false},
        {"display width has a fraction",
         R"({"name": "N", "display": {"name": "D", "image": "d", "width": 100.5, "height": 50}, "windows": []})",
         false},
        {"display lacks image",
         R"({"name": "N", "display": {"name": "D", "width": 100, "height": 50}, "windows": []})", false},
        {"scale is text",
         R"({"name": "N", "display": {"name": "D", "image": "d", "width": 1, "height": 1, "scale": "2"}, "windows": []})",
         false},
        {"windows is an object", "{\"name\": \"N\", " + display + ", \"windows\": {}}", false},
        {"top level is an array", "[]", false},
        {"not JSON", "name: N", false},
        {"invalid UTF-8", "{\"name\": \"\xC3\x28\", " + display + ", \"windows\": []}", false},
        {"empty", "", false},
        {"display of the largest size",
         R"({"name": "N", "display": {"name": "D", "image": "d", "width": 16384, "height": 1}, "windows": []})",
         true},
        {"display width 0",
         R"({"name": "N", "display": {"name": "D", "image": "d", "width": 0, "height": 50}, "windows": []})",
         false},
        {"display height negative",
         R"({"name": "N", "display": {"name": "D", "image": "d", "width": 10, "height": -5}, "windows": []})",
         false},
        {"display wider than any screen",
         R"({"name": "N", "display": {"name": "D", "image": "d", "width": 9000000000000000, "height": 5}, "windows": []})",
         false},
        {"display one past the largest",
         R"({"name": "N", "display": {"name": "D", "image": "d", "width": 16385, "height": 5}, "windows": []})",
         false},
    };
    for (const Case& c : cases) {
        // EXPECT lets the loop go on after a failure, and the row's text tells which document
        // caused it.
        EXPECT_EQ(SyntheticDemo::decode(c.json).has_value(), c.decodes) << c.what;
    }
    const auto minimal = SyntheticDemo::decode(cases[0].json);
    ASSERT_TRUE(minimal);
    // A missing scale stays empty after decoding; the 1.0 seen in the host's display info is
    // filled in later.
    EXPECT_FALSE(minimal->display.scale);
}

}  // namespace
}  // namespace Pravio
