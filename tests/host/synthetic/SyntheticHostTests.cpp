/*
 * Exercises SyntheticHost, a simulated desktop whose windows come either from a built-in set or
 * from a demo description on disk. The tests create a host, drive it with window actions, resizes,
 * app launches and input, and then read back its window list, thumbnails, icons and log lines.
 * Environment variables steer part of this: PRAVIO_DEMO names the description when make() gets no
 * argument, and PRAVIO_LOG_INPUT decides whether typed text is logged. They are set through scoped
 * objects, which must exist before the call that reads them. Log lines are gathered by a
 * LogCapture, so where it is created decides which lines a test sees.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticRenderer.h"
#include "support/ScopedVariable.h"
#include "support/ScratchDirectory.h"
#include "support/host/SyntheticTestSupport.h"

namespace Pravio {
namespace {

using namespace SyntheticTesting;

// Keeps the order of windowInfos(), which the tests rely on: the first window is the focused one,
// so comparing ids also checks the stacking.
std::vector<std::uint32_t> ids(const SyntheticHost& host) {
    std::vector<std::uint32_t> result;
    for (const WindowInfo& info : host.windowInfos()) {
        result.push_back(info.id);
    }
    return result;
}

TEST(SyntheticHost, BuiltInDesktop) {
    // make() without an argument reads PRAVIO_DEMO, so a value from the surrounding shell would
    // replace the desktop expected below.
    const Testing::ScopedVariable noDemo("PRAVIO_DEMO", nullptr);
    LogCapture logs;
    const auto host = SyntheticHost::make();
    EXPECT_FALSE(host->demo());
    EXPECT_EQ(host->demoDir(), fs::path());
    const std::vector<WindowInfo> expected = {
        {101, "Notes — Shopping list", "net.pravio.synthetic.notes", "Notes", 900, 600, 1u, true,
         std::nullopt},
        {102, "Browser — Start page", "net.pravio.synthetic.browser", "Browser", 1200, 760, 1u, false,
         std::nullopt},
    };
    EXPECT_EQ(host->windowInfos(), expected);
    EXPECT_EQ(host->displayInfo(),
              (DisplayInfo{1, "Synthetic Display", 2560, 1440, 1.0, true, std::nullopt, std::nullopt}));
    // The flag is true for the two apps that have a window open and false for Terminal, which is
    // listed but has none until it is launched.
    const std::vector<AppInfo> apps = {
        {"net.pravio.synthetic.browser", "Browser", true},
        {"net.pravio.synthetic.notes", "Notes", true},
        {"net.pravio.synthetic.terminal", "Terminal", false},
    };
    EXPECT_EQ(host->apps(), apps);
    // One past the highest id in use, so the next window opened gets 103.
    EXPECT_EQ(host->nextID(), 103u);
    // The built-in hue is a fixed value, not worked out from the id as it is for a window opened
    // later.
    EXPECT_EQ(host->windows()[0]->hue, 0.58);
    EXPECT_EQ(host->windows()[1]->frame, (SyntheticWindow::Frame{980, 80, 1200, 760}));

    // The built-in desktop has no display picture, so there is no display thumbnail, while its
    // windows still get one.
    EXPECT_FALSE(host->displayThumbnail());
    const auto thumbnail = host->windowThumbnail(101);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(jpegSize(*thumbnail), std::make_pair(320, 213));  // 320 × 600 / 900 = 213.3
    EXPECT_FALSE(host->windowThumbnail(999));
    EXPECT_TRUE(logs.lines().empty());
}

// A description that cannot be used must not stop the host: make() falls back to the built-in
// windows 101 and 102 and logs nothing, unlike a missing picture in a valid demo.
TEST(SyntheticHost, BrokenDemoFilesLeaveTheBuiltInDesktopSilently) {
    Testing::ScratchDirectory dir;
    writeFile(dir.path() / "lacks-x.json",
              R"({"name": "N", "display": {"name": "D", "image": "d.png", "width": 10,
        "height": 10}, "windows": [{"title": "T", "app": "A", "bundle": "b", "image": "i", "y": 0, "width": 1,
        "height": 1}]})");
    writeFile(dir.path() / "not-json.json", "{");
    LogCapture logs;
    // The four names cover valid JSON with a window lacking x, broken JSON, a file that does not
    // exist, and the folder itself, since joining an empty name to a path only adds a trailing
    // separator.
    for (const char* name : {"lacks-x.json", "not-json.json", "missing.json", ""}) {
        const Testing::ScopedVariable demo("PRAVIO_DEMO", (dir.path() / name).c_str());
        const auto host = SyntheticHost::make();
        EXPECT_FALSE(host->demo()) << name;
        EXPECT_EQ(ids(*host), (std::vector<std::uint32_t>{101, 102})) << name;
    }
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace

namespace SyntheticTesting {

// A complete demo on disk: a description plus the pictures it names. The pictures are solid blocks
// of different colours, so a test can tell from one pixel which file an image came from. Members
// are initialised in declaration order, so dir must stay above description, whose default value
// uses dir's path.
struct DemoFolder {
    Testing::ScratchDirectory dir;
    Testing::ScratchDirectory elsewhere;  // for pictures named by absolute path
    fs::path description = dir.path() / "desc.json";

    DemoFolder() {
        writeFile(dir.path() / "display.png", solidPNG(64, 48, {10, 120, 200, 255}));
        writeFile(dir.path() / "notes.png", solidPNG(40, 30, {200, 30, 30, 255}));
        writeFile(dir.path() / "icons/notes.png", solidPNG(16, 16, {20, 200, 60, 255}));
        writeFile(elsewhere.path() / "mail.png", solidPNG(40, 30, {30, 30, 200, 255}));
        writeFile(elsewhere.path() / "mail-icon.png", solidPNG(16, 16, {250, 250, 0, 255}));
        // The raw string is interrupted twice to insert the absolute paths of the mail pictures.
        // The third window is irregular in two ways: gone.png is not written, and it repeats the
        // first window's bundle under another app name. The display gives no scale.
        writeFile(description, R"({
          "name": "Studio \"A\"",
          "display": {"name": "Studio Display", "image": "display.png", "width": 1024, "height": 768},
          "windows": [
            {"title": "Notes", "app": "Notes", "bundle": "com.example.notes", "image": "notes.png",
             "icon": "icons/notes.png", "x": 10, "y": 20, "width": 800, "height": 600},
            {"title": "Mail", "app": "Mail", "bundle": "com.example.mail", "image": ")" +
                                   (elsewhere.path() / "mail.png").string() + R"(",
             "icon": ")" + (elsewhere.path() / "mail-icon.png").string() +
                                   R"(", "x": 100, "y": 50, "width": 600.5, "height": 400},
            {"title": "More notes", "app": "Notes again", "bundle": "com.example.notes", "image": "gone.png",
             "x": 0, "y": 0, "width": 300, "height": 300}
          ]
        })");
    }
};

}  // namespace SyntheticTesting

namespace {

using SyntheticTesting::DemoFolder;

TEST(SyntheticHost, LoadsADemoFromItsFolder) {
    DemoFolder folder;
    LogCapture logs;
    const Testing::ScopedVariable demo("PRAVIO_DEMO", folder.description.c_str());
    const auto host = SyntheticHost::make();
    ASSERT_TRUE(host->demo());
    EXPECT_EQ(host->demoDir(), folder.dir.path());
    // The missing picture is reported before the summary. The summary prints the decoded name with
    // its inner quotes as they are, and its count of 3 includes the window without a picture.
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"Demo: no picture " + (folder.dir.path() / "gone.png").string(),
                                        "Demo computer \"Studio \"A\"\": 3 windows"}));

    // Demo windows are numbered from 201 in the order of the description, apart from the built-in
    // 101 and 102.
    EXPECT_EQ(ids(*host), (std::vector<std::uint32_t>{201, 202, 203}));
    EXPECT_EQ(host->nextID(), 204u);
    const auto infos = host->windowInfos();
    // The width of 600.5 is reported as 600, while the window's own frame, checked below, keeps
    // the fraction.
    EXPECT_EQ(infos[1],
              (WindowInfo{202, "Mail", "com.example.mail", "Mail", 600, 400, 1u, false, std::nullopt}));
    EXPECT_TRUE(infos[0].focused.value_or(false));
    // The hue follows the window's position in the list, 2 of 7, and not its id: 203 mod 7 would
    // give 0.
    EXPECT_EQ(host->windows()[2]->hue, 2.0 / 7);
    EXPECT_EQ(host->windows()[1]->frame, (SyntheticWindow::Frame{100, 50, 600.5, 400}));
    EXPECT_TRUE(host->windows()[0]->image);
    EXPECT_TRUE(host->windows()[1]->image);  // absolute path
    EXPECT_FALSE(host->windows()[2]->image);
    EXPECT_TRUE(host->displayImage());
    // One entry per bundle, in order of first appearance. The first window names the app, so
    // "Notes" wins over "Notes again".
    EXPECT_EQ(host->apps(), (std::vector<AppInfo>{{"com.example.notes", "Notes", true},
                                                  {"com.example.mail", "Mail", true}}));
    EXPECT_EQ(host->displayInfo(),
              (DisplayInfo{1, "Studio Display", 1024, 768, 1.0, true, std::nullopt, std::nullopt}));

    const auto display = host->displayThumbnail();
    ASSERT_TRUE(display);
    // Thumbnails keep the 4:3 shape: 480 × 768 / 1024 = 360 for the display, and 1000 × 600 / 800
    // = 750 for the window. The window's is therefore larger than its 800 by 600 frame.
    EXPECT_EQ(jpegSize(*display), std::make_pair(480, 360));
    const auto window = host->windowThumbnail(201);
    ASSERT_TRUE(window);
    EXPECT_EQ(jpegSize(*window), std::make_pair(1000, 750));

    // Icons: relative to the demo folder, an absolute path unchanged, else generated.
    struct IconCase {
        const char* appID;
        std::optional<Colour> fill;  // none: generated
    };
    for (const IconCase& c : {IconCase{"com.example.notes", Colour{20, 200, 60, 255}},
                              IconCase{"com.example.mail", Colour{250, 250, 0, 255}},
                              IconCase{"com.example.unknown", std::nullopt}}) {
        const auto icon = host->appIcon(c.appID);
        ASSERT_TRUE(icon) << c.appID;
        const DecodedPNG image = decodePNG(*icon);
        // Icons come out 128 pixels square even though the files here are 16 by 16. ASSERT stops
        // the test before pixels are read from an image of another size.
        ASSERT_EQ(image.width, 128);
        ASSERT_EQ(image.height, 128);
        if (c.fill) {
            EXPECT_TRUE(near(image.at(0, 0), *c.fill)) << c.appID;  // the picture fills the square
            EXPECT_TRUE(near(image.at(127, 127), *c.fill)) << c.appID;
        } else {
            // A generated icon is a rounded square with transparent corners, so the corner pixel
            // tells it apart from a picture that fills the whole area.
            EXPECT_EQ(image.at(0, 0).a, 0) << c.appID;
        }
    }
}

TEST(SyntheticHost, GeneratedIcon) {
    const auto host = SyntheticHost::make(std::nullopt);
    const std::string appID = "net.pravio.synthetic.terminal";
    const auto icon = host->appIcon(appID);
    ASSERT_TRUE(icon);
    const DecodedPNG image = decodePNG(*icon);
    ASSERT_EQ(image.width, 128);
    // Repeats the host's own derivation: a hash remainder of 90, for example, gives hue 0.25.
    // std::hash may differ between standard libraries, so a colour written out here would hold for
    // only some of them.
    const double hue = static_cast<double>(std::hash<std::string_view>{}(appID) % 360) / 360;
    const RGB fill = colourFromHSB(hue, 0.7, 0.9);
    // This point lies low and to the left inside the square, clear of the letter, so it shows the
    // plain fill.
    EXPECT_TRUE(near(image.at(20, 110), colour255(fill.red, fill.green, fill.blue)));
    EXPECT_EQ(image.at(2, 2).a, 0);     // outside the rounded square
    EXPECT_EQ(image.at(10, 10).a, 0);   // cut away by the corner radius
    EXPECT_EQ(image.at(64, 4).a, 0);    // above the square's top edge at 8
    EXPECT_EQ(image.at(64, 9).a, 255);  // just inside it
    // The letter T: white ink between x 40 and 100, above the baseline at 98 from the top.
    int white = 0;
    for (int y = 40; y < 98; ++y) {
        for (int x = 40; x < 100; ++x) {
            const Colour c = image.at(x, y);
            // Adds 1 for each nearly white pixel. The loops scan 58 rows of 60, 3480 pixels in
            // all, and the check below asks only for a lower bound, not an exact glyph shape.
            white += c.r > 240 && c.g > 240 && c.b > 240;
        }
    }
    EXPECT_GT(white, 200);
    EXPECT_TRUE(host->appIcon("com.example.nothing"));  // a "?" on a hue of its own
}

TEST(SyntheticHost, WindowActions) {
    struct Case {
        const char* action;
        std::uint32_t window;
        std::vector<std::uint32_t> after;
    };
    // Focus moves a window to the front; close and minimize both take it out of the list. Full
    // screen, an unknown window and an unknown action leave the list as it was.
    const Case cases[] = {
        {"focus", 102, {102, 101}},      {"close", 102, {101}},      {"minimize", 101, {102}},
        {"fullScreen", 102, {101, 102}}, {"focus", 999, {101, 102}}, {"wobble", 101, {101, 102}},
    };
    for (const Case& c : cases) {
        // A fresh host for each row, so that a closed or reordered window does not affect the next
        // one.
        const auto host = SyntheticHost::make(std::nullopt);
        host->applyWindowAction(c.action, c.window);
        EXPECT_EQ(ids(*host), c.after) << c.action << " " << c.window;
        // Focus belongs to whichever window is first, so minimizing 101 passes it on to 102.
        EXPECT_TRUE(host->windowInfos()[0].focused.value_or(false));
    }
}

TEST(SyntheticHost, ResizeKeepsWithinTheDisplayAndAMinimum) {
    struct Case {
        double width, height;
        SyntheticWindow::Frame frame;
    };
    // Width and height are clamped to at least 320 by 240 and at most the display's 2560 by 1440.
    // The origin stays at 40,60, and a fraction such as 1000.5 within the limits is kept.
    for (const Case& c : {Case{100, 100, {40, 60, 320, 240}}, Case{5000, 3000, {40, 60, 2560, 1440}},
                          Case{1000.5, 700, {40, 60, 1000.5, 700}}}) {
        const auto host = SyntheticHost::make(std::nullopt);
        // The returned frame and the stored one must agree, because callers may use either.
        EXPECT_EQ(host->resizeWindow(101, c.width, c.height), c.frame) << c.width;
        EXPECT_EQ(host->findWindow(101)->frame, c.frame);
    }
    // An unknown window id yields an empty result instead of a frame.
    EXPECT_FALSE(SyntheticHost::make(std::nullopt)->resizeWindow(5, 100, 100));
}

TEST(SyntheticHost, OpensWindowsOfListedApps) {
    const auto host = SyntheticHost::make(std::nullopt);
    host->openSyntheticApp("net.pravio.synthetic.terminal");
    // An id missing from the app list opens nothing and uses up no window id, as nextID below
    // shows: it is 104, not 105.
    host->openSyntheticApp("com.example.absent");
    ASSERT_EQ(ids(*host), (std::vector<std::uint32_t>{101, 102, 103}));
    const SyntheticWindow& terminal = *host->findWindow(103);
    EXPECT_EQ(terminal.title, "Terminal — New window");
    EXPECT_EQ(terminal.appName, "Terminal");
    EXPECT_EQ(terminal.appID, "net.pravio.synthetic.terminal");
    EXPECT_EQ(terminal.frame, (SyntheticWindow::Frame{200, 200, 800, 520}));
    EXPECT_EQ(terminal.hue, 5.0 / 7);  // 103 mod 7
    EXPECT_FALSE(terminal.image || terminal.pointer || terminal.pressed);
    EXPECT_EQ(host->nextID(), 104u);
    // A new window goes to the end of the list and does not take focus. With value_or(true), a
    // missing flag fails the check as well.
    EXPECT_FALSE(host->windowInfos()[2].focused.value_or(true));
}

TEST(SyntheticHost, InputChangesTheWindowAndLogs) {
    const std::string notes = " → Notes — Shopping list";
    struct Case {
        Input input;
        std::optional<std::uint32_t> window;
        std::string log;  // empty: no line
        std::string typed;
    };
    // The rows run in order on one host, so typed text builds up from row to row. Usages 4 and 29
    // type a and z, and mods 1 makes the letter a capital; key releases and usage 30 add nothing.
    // Lengths count characters, so "héllo" is 5 although it takes 6 bytes. The text "#snap" is not
    // typed but resizes the window. A missing or unknown window sends the input to the display.
    const Case cases[] = {
        {{.kind = InputKind::down, .x = 0.25, .y = 0.5}, 101, "down b0 at 0.250,0.500" + notes, ""},
        {{.kind = InputKind::up, .b = 1}, 101, "up b1 at 0.000,0.000" + notes, ""},
        {{.kind = InputKind::move, .x = 0.1, .y = 0.9}, 101, "", ""},
        {{.kind = InputKind::scroll, .dy = 0.5}, 101, "scroll dy 0.500" + notes, ""},
        {{.kind = InputKind::key, .usage = 4, .mods = 1}, 101, "key 4 down mods 1" + notes, "A"},
        {{.kind = InputKind::key, .usage = 29}, 101, "key 29 down mods 0" + notes, "Az"},
        {{.kind = InputKind::key, .usage = 4, .down = false}, 101, "key 4 up mods 0" + notes, "Az"},
        {{.kind = InputKind::key, .usage = 30}, 101, "key 30 down mods 0" + notes, "Az"},
        {{.kind = InputKind::key}, 101, "key 0 down mods 0" + notes, "Az"},
        {{.kind = InputKind::text, .text = "héllo"}, 101, "text (5 characters)" + notes, "Azhéllo"},
        {{.kind = InputKind::text}, 101, "text (0 characters)" + notes, "Azhéllo"},
        {{.kind = InputKind::text, .text = "#snap"},
         101,
         "window Notes — Shopping list snapped to 863×577",
         "Azhéllo"},
        {{.kind = InputKind::text, .text = "#snap"},
         std::nullopt,
         "window Synthetic Display snapped to 0×0",
         "Azhéllo"},
        {{.kind = InputKind::down, .x = 0.5, .y = 0.5},
         999,
         "down b0 at 0.500,0.500 → Synthetic Display",
         "Azhéllo"},
        {{.kind = InputKind::key, .usage = 5},
         std::nullopt,
         "key 5 down mods 0 → Synthetic Display",
         "Azhéllo"},
    };
    // With this variable set to 1 the log would show the text itself, and the rows expecting a
    // character count would fail.
    const Testing::ScopedVariable quiet("PRAVIO_LOG_INPUT", nullptr);
    const auto host = SyntheticHost::make(std::nullopt);
    const auto window = host->findWindow(101);
    for (const Case& c : cases) {
        // Created anew in each pass so that lines holds only what this row logged.
        LogCapture logs;
        host->applyInput(c.input, c.window, 3);
        const auto lines = logs.lines();
        if (c.log.empty()) {
            EXPECT_TRUE(lines.empty()) << kindName(c.input.kind);
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"Synthetic input stream 3: " + c.log});
        }
        // Checked after every row, including those aimed at the display, which must leave this
        // window's text alone.
        EXPECT_EQ(window->typed, c.typed) << c.log;
    }
    // The move row set this position. The later scroll carries 0,0 by default and must not shift
    // the pointer.
    EXPECT_EQ(window->pointer, (SyntheticWindow::Position{0.1, 0.9}));
    // The press was with button 0 and the release with button 1, so pressed is a single flag, not
    // a state per button.
    EXPECT_FALSE(window->pressed);
    // 300 is 0.5 × 600, and 600 is the window's height when the scroll row runs, before the snap
    // to 577.
    EXPECT_EQ(window->scrollY, 300);
    EXPECT_EQ(window->frame, (SyntheticWindow::Frame{40, 60, 863, 577}));
    EXPECT_EQ(host->findWindow(102)->frame.width, 1200);  // the display's input touches no window

    // Shows that a press does set the flag, which the check above could not tell from one that was
    // left false throughout.
    host->applyInput({.kind = InputKind::down}, 101, 3);
    EXPECT_TRUE(window->pressed);
}

TEST(SyntheticHost, TypedTextKeepsItsLast60Characters) {
    const auto host = SyntheticHost::make(std::nullopt);
    const auto window = host->findWindow(102);
    host->applyInput({.kind = InputKind::text, .text = std::string(50, 'x')}, 102, 1);
    // This piece has 8 + 10 = 18 characters, making 68 with the 50 before it, so the oldest 8 go
    // and 42 x remain. The four accented letters take two bytes each; a limit counted in bytes
    // would drop more and could cut a letter in half.
    host->applyInput({.kind = InputKind::text, .text = "ünïcödé-" + std::string(10, 'y')}, 102, 1);
    EXPECT_EQ(window->typed, std::string(42, 'x') + "ünïcödé-" + std::string(10, 'y'));
    // Key presses obey the same limit as text: 70 of them push out all earlier text and leave 60.
    for (int i = 0; i < 70; ++i) {
        host->applyInput({.kind = InputKind::key, .usage = 6}, 102, 1);
    }
    EXPECT_EQ(window->typed, std::string(60, 'c'));
}

TEST(SyntheticHost, TypedTextReachesTheLogOnlyWhenAsked) {
    const auto host = SyntheticHost::make(std::nullopt);
    struct Case {
        const char* setting;
        std::string line;
    };
    // Only the value "1" turns the text on; "yes" behaves like an unset variable. The newline is
    // written as \x0A so that one input stays on one log line.
    for (const Case& c : {Case{"1", "text \"pa\\x0Ass\" → Notes — Shopping list"},
                          Case{"yes", "text (5 characters) → Notes — Shopping list"},
                          Case{nullptr, "text (5 characters) → Notes — Shopping list"}}) {
        // Set after the host was made and changed in each pass, so the host must read the variable
        // when it logs, not once at construction.
        const Testing::ScopedVariable setting("PRAVIO_LOG_INPUT", c.setting);
        LogCapture logs;
        host->applyInput({.kind = InputKind::text, .text = "pa\nss"}, 101, 9);
        EXPECT_EQ(logs.lines(), std::vector<std::string>{"Synthetic input stream 9: " + c.line});
    }
}

}  // namespace
}  // namespace Pravio

namespace Pravio {
namespace {

TEST(SyntheticHost, LoadImageLogsOnlyFilesThatCannotBeOpened) {
    SyntheticTesting::DemoFolder folder;
    // This file opens but does not decode, so it gives no image and no log line.
    SyntheticTesting::writeFile(folder.dir.path() / "words.png", "not a picture");
    const auto host = SyntheticHost::make(folder.description);
    // Starts after make(), which logs the missing gone.png and the demo summary; those lines would
    // break the empty check below.
    SyntheticTesting::LogCapture logs;
    const auto picture = host->loadImage("notes.png");
    ASSERT_TRUE(picture);
    // The picture keeps its own size of 40 by 30 and is not scaled to the window's 800 by 600.
    EXPECT_EQ(picture->width(), 40);
    EXPECT_EQ(SyntheticTesting::pixel(*picture, 3, 3).r, 200);
    EXPECT_TRUE(host->loadImage((folder.elsewhere.path() / "mail.png").string()));
    EXPECT_FALSE(host->loadImage("words.png"));
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_FALSE(host->loadImage("absent.png"));
    // On Linux a plain read-only open of a folder succeeds, so opening without an error is not
    // enough to accept a path as a picture.
    EXPECT_FALSE(host->loadImage("icons"));  // a folder
    // A FIFO would block an ordinary open until a writer came; it must fail at once instead.
    ASSERT_EQ(::mkfifo((folder.dir.path() / "pipe.png").c_str(), 0600), 0);
    EXPECT_FALSE(host->loadImage("pipe.png"));
    // One line per path that could not be used, in call order and with the full path. The
    // words.png attempt is absent.
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"Demo: no picture " + (folder.dir.path() / "absent.png").string(),
                                        "Demo: no picture " + (folder.dir.path() / "icons").string(),
                                        "Demo: no picture " + (folder.dir.path() / "pipe.png").string()}));
}

// No writer ever opens this FIFO, so a blocking open would hang the whole test run instead of
// failing. make() must return and fall back to the built-in desktop.
TEST(SyntheticHost, ADemoDescriptionThatIsAFIFODoesNotBlock) {
    Testing::ScratchDirectory dir;
    const auto fifo = dir.path() / "demo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto host = SyntheticHost::make(fifo);
    EXPECT_FALSE(host->demo());
}

}  // namespace
}  // namespace Pravio

namespace Pravio {
namespace {

TEST(SyntheticHost, DemoAppWithoutIconFileTakesTheInstalledApplicationsIcon) {
    Testing::ScratchDirectory data;
    // Points the icon lookup at the scratch folder, so the result does not depend on the
    // applications installed on the machine. It must be set before the host looks for the icon.
    const Testing::ScopedVariable dataHome("XDG_DATA_HOME", data.path().c_str());
    SyntheticTesting::writeFile(data.path() / "icons/hicolor/48x48/apps/calc.png",
                                SyntheticTesting::solidPNG(48, 48, {90, 10, 160, 255}));
    // The entry's file name is the demo's bundle id plus ".desktop", which links the two. Its Icon
    // key holds a bare name, which resolves to the calc.png in the hicolor theme folder above.
    SyntheticTesting::writeFile(data.path() / "applications/com.example.calc.desktop",
                                "[Desktop Entry]\nType=Application\nName=Calc\nExec=true\nIcon=calc\n");
    SyntheticTesting::DemoFolder folder;
    // Replaces the description written by DemoFolder. It names an icon file that does not exist,
    // so the lookup has to move on to the installed application.
    SyntheticTesting::writeFile(folder.description, R"({"name": "Calc demo",
        "display": {"name": "D", "image": "display.png", "width": 800, "height": 600},
        "windows": [{"title": "Calc", "app": "Calc", "bundle": "com.example.calc", "image": "notes.png",
                     "icon": "icons/missing.png", "x": 0, "y": 0, "width": 300, "height": 200}]})");
    const auto host = SyntheticHost::make(folder.description);
    ASSERT_TRUE(host->demo());
    const auto icon = host->appIcon("com.example.calc");
    ASSERT_TRUE(icon);
    const SyntheticTesting::DecodedPNG image = SyntheticTesting::decodePNG(*icon);
    // The opaque corner rules out a generated icon, and the colour matches only the theme's file.
    // The pixel at 64,64 lies beyond the source's 48 by 48, so the picture was scaled up.
    EXPECT_TRUE(SyntheticTesting::near(image.at(0, 0), {90, 10, 160, 255}));
    EXPECT_TRUE(SyntheticTesting::near(image.at(64, 64), {90, 10, 160, 255}));
}

}  // namespace
}  // namespace Pravio
