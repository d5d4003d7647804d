/*
 * Tests the application catalog from desktop entries on disk to the published list and the PNG
 * icons. A ManualExecutor plays the main queue: what is posted to it runs only when a test calls
 * runPending, which separates work done inside a call from work that comes back later. Scans and
 * drawing run on the real global queue, except in the test that runs them by hand, so runUntil and
 * drawnIcon keep running the main queue until the result arrives or a deadline passes. Icon
 * options point at test data, so results don't depend on installed themes.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <spng.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "host/catalog/AppScan.h"
#include "host/catalog/Applications.h"
#include "host/catalog/CatalogLimits.h"
#include "host/catalog/IconTheme.h"
#include "shared/base/Log.h"
#include "shared/base/ThreadPool.h"
#include "shared/messages/Apps.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"
#include "support/ManualExecutor.h"

extern char** environ;

#include "support/ScratchDirectory.h"
#include "support/TestData.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path dataDir() {
    return Testing::testDataDirectory() / "apps";
}

void writeFile(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on return;
    // binary mode keeps the bytes as given.
    std::ofstream(file, std::ios::binary) << text;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The fixture folders, lowest precedence first: the system's, then the user's.
std::vector<fs::path> fixtureFolders() {
    return {dataDir() / "system/applications", dataDir() / "user/applications"};
}

// A decoded PNG: its size and the RGBA of its centre pixel.
struct Decoded {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<std::uint8_t, 4> centre{};
};

// Returns nothing for data that isn't a decodable PNG. The image is decoded to four bytes a pixel
// whatever its own format, so centre can be compared between files.
std::optional<Decoded> decodePNG(const Bytes& png) {
    // Freed by the deleter on every return. The context reads from png's memory, so png must
    // outlive the decoding.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    spng_set_png_buffer(ctx.get(), png.data(), png.size());
    spng_ihdr header{};
    std::size_t size = 0;
    if (spng_get_ihdr(ctx.get(), &header) != 0 ||
        spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> rgba(size);
    if (spng_decode_image(ctx.get(), rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0) {
        return std::nullopt;
    }
    Decoded out{header.width, header.height, {}};
    // Whole rows first, then the column, times four bytes: for 128 x 128 that is (64 * 128 + 64) *
    // 4 = 33024.
    const std::size_t at =
        (static_cast<std::size_t>(header.height / 2) * header.width + header.width / 2) * 4;
    std::copy_n(rgba.begin() + static_cast<std::ptrdiff_t>(at), 4, out.centre.begin());
    return out;
}

TEST(AppScan, FiltersOverridesAndNames) {
    const AppScan scan = scanApplications(fixtureFolders());
    std::map<std::string, std::string> names;
    for (const auto& [id, app] : scan) {
        names[id] = app.name;
    }
    // Hidden, NoDisplay, links, programs not installed, broken files, other file names and an
    // entry the user's folder hides are all left out; the user's copy of a shared id wins.
    const std::map<std::string, std::string> expected{
        {"apple.desktop", "apple"},   {"brokenicon.desktop", "Broken Icon"},
        {"editor.desktop", "Editor"}, {"noicon.desktop", "Without Icon"},
        {"noname.desktop", "noname"}, {"shared.desktop", "User Copy"},
        {"zebra.desktop", "Zebra"},
    };
    EXPECT_EQ(names, expected);
    // The scan keeps the program's path with links resolved; /bin may be a link to /usr/bin, hence
    // canonical() on this side too.
    EXPECT_EQ(scan.at("editor.desktop").executable, fs::canonical("/bin/true"));
}

TEST(AppScan, LaterFolderWinsWhateverTheOrderGiven) {
    auto folders = fixtureFolders();
    // With the system's folder last, its copy of the shared id wins, and the user's entry that hid
    // removedbyuser.desktop no longer does.
    std::swap(folders[0], folders[1]);
    const AppScan scan = scanApplications(folders);
    EXPECT_EQ(scan.at("shared.desktop").name, "System Copy");
    EXPECT_EQ(scan.at("removedbyuser.desktop").name, "Removed By User");
}

TEST(AppScan, NamesFollowTheLanguage) {
    const char* old = std::getenv("LANGUAGE");
    // Copied because setenv may invalidate the pointer getenv gave. The pointer is later used only
    // as a flag, so that an unset variable is unset again and not left empty.
    const std::string saved = old ? old : "";
    ::setenv("LANGUAGE", "de_DE", 1);
    const AppScan german = scanApplications(fixtureFolders());
    old ? ::setenv("LANGUAGE", saved.c_str(), 1) : ::unsetenv("LANGUAGE");
    EXPECT_EQ(german.at("editor.desktop").name, "Bearbeiter");
    EXPECT_EQ(german.at("zebra.desktop").name, "Zebra");
}

TEST(AppScan, BadFilesAreSkippedWithOneLineEach) {
    // The log goes below XDG_STATE_HOME, so that is set to the scratch directory before the scan,
    // and the file there is read back afterwards.
    Testing::ScratchDirectory dir;
    ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
    const fs::path folder = dir.path() / "applications";
    writeFile(folder / "good.desktop", "[Desktop Entry]\nType=Application\nName=Good\nExec=true\n");
    // The comment alone is as long as the limit, so the keys around it push the file over.
    writeFile(folder / "huge.desktop", "[Desktop Entry]\nType=Application\nName=Huge\nExec=true\nComment=" +
                                           std::string(maxDesktopEntrySize, 'x') + "\n");
    // The explicit length keeps the two zero bytes, the first of which would end a plain C string.
    writeFile(folder / "binary.desktop", std::string("\x89PNG\r\n\x1a\n\0\0\xff\xfe", 12));
    // Only the file's name is bad, with a lone byte E9; its content is a valid entry.
    writeFile(folder / "latin1-\xe9.desktop", "[Desktop Entry]\nType=Application\nName=Latin\nExec=true\n");
    // A folder and a dangling link with the right ending are passed over without a log line, as is
    // the missing folder given to the scan.
    fs::create_directories(folder / "folder.desktop");
    fs::create_symlink(dir.path() / "nowhere", folder / "dangling.desktop");
    const AppScan scan = scanApplications({dir.path() / "missing", folder});
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan.begin()->first, "good.desktop");
    flushLog();
    const std::string logged = readAll(dir.path() / "state/pravio/Pravio.log");
    EXPECT_NE(logged.find("skipped oversized"), std::string::npos) << logged;
    EXPECT_NE(logged.find("skipped malformed"), std::string::npos) << logged;
    EXPECT_NE(logged.find("isn't UTF-8"), std::string::npos) << logged;
    // One line each for huge, binary and latin1; a fourth would mean that one of the silent cases
    // had begun to log.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 3) << logged;
}

TEST(Applications, MarkRunningAndSortByName) {
    const AppScan scan{{"z.desktop", {"Zebra", "/usr/bin/zebra"}},
                       {"a.desktop", {"apple", "/usr/bin/apple"}},
                       {"e.desktop", {"Éclair", ""}},
                       {"b.desktop", {"banana", "/usr/bin/banana"}}};
    auto apps = markRunning(scan, {"/usr/bin/zebra", "/usr/bin/other"});
    sortByName(apps);
    // Case is ignored for ASCII, so apple and banana come before Zebra, but É is not treated as an
    // E and lands after Z.
    const std::vector<AppInfo> expected{{"a.desktop", "apple", false},
                                        {"b.desktop", "banana", false},
                                        {"z.desktop", "Zebra", true},
                                        {"e.desktop", "Éclair", false}};
    EXPECT_EQ(apps, expected);
}

// Runs the main queue until `done` or a few seconds pass.
bool runUntil(Testing::ManualExecutor& main, const std::function<bool()>& done) {
    // Running out of time gives false, so the test fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        main.runPending();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(Applications, LoadsOffTheMainQueueAndMarksWhatRuns) {
    Testing::ScratchDirectory dir;
    // A private copy of sleep has a path that no other process runs, so Sleeper is marked only
    // because of the child started below.
    const fs::path program = dir.path() / "bin/pravio-fixture-sleeper";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program);
    writeFile(dir.path() / "applications/sleeper.desktop",
              "[Desktop Entry]\nType=Application\nName=Sleeper\nExec=" + program.string() + " 30\n");
    // argv needs writable characters, hence the string and the array in place of constants.
    std::string path = program.string();
    char arg[] = "30";
    char* argv[] = {path.data(), arg, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    // The child must have exec'd before /proc shows the program as its executable.
    std::this_thread::sleep_for(200ms);

    Testing::ManualExecutor main;
    auto folders = fixtureFolders();
    folders.push_back(dir.path() / "applications");
    auto apps = Applications::make(main, *globalQueue(), {.folders = folders});
    int changes = 0;
    apps->onAppsChanged = [&] { ++changes; };
    apps->loadApps();
    EXPECT_EQ(changes, 0) << "published on the main queue, not inside the call";
    // The result is kept and checked only after the child is killed and reaped, because a failing
    // ASSERT returns at once and would leave it running.
    const bool published = runUntil(main, [&] { return changes == 1; });
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(published);

    std::vector<std::pair<std::string, bool>> listed;
    for (const auto& app : apps->apps()) {
        ASSERT_TRUE(app.running.has_value()) << app.id;
        listed.emplace_back(app.name, *app.running);
    }
    const std::vector<std::pair<std::string, bool>> expected{
        {"apple", false},  {"Broken Icon", false}, {"Editor", false},       {"noname", false},
        {"Sleeper", true}, {"User Copy", false},   {"Without Icon", false}, {"Zebra", false}};
    EXPECT_EQ(listed, expected);
}

TEST(Applications, HugeNamesAreCappedAndTheListStaysSendable) {
    Testing::ScratchDirectory dir;
    for (int i = 0; i < 6; ++i) {
        // Each file must still be under maxDesktopEntrySize, or the scan would skip it before any
        // name is capped.
        writeFile(dir.path() / ("applications/huge" + std::to_string(i) + ".desktop"),
                  "[Desktop Entry]\nType=Application\nExec=true\nName=" +
                      std::string(1'000'000, char('a' + i)) + "\n");
    }
    Testing::ManualExecutor main;
    auto apps = Applications::make(main, *globalQueue(), {.folders = {dir.path() / "applications"}});
    int changes = 0;
    apps->onAppsChanged = [&] { ++changes; };
    apps->loadApps();
    ASSERT_TRUE(runUntil(main, [&] { return changes == 1; }));
    ASSERT_EQ(apps->apps().size(), 6u);
    for (const auto& app : apps->apps()) {
        // The names are ASCII, so the limit in characters is also their size in bytes.
        EXPECT_EQ(app.name.size(), maxCatalogTextLength) << app.id;
    }
    EXPECT_LE(encodeJSON(Apps{apps->apps()}).size(), static_cast<std::size_t>(maxMessageBody));
}

// The icon once the applications' drawing (on a global queue) has come back to the main queue;
// none when it came without it.
std::optional<Bytes> drawnIcon(Testing::ManualExecutor& main, Applications& apps, std::string_view id) {
    if (auto icon = apps.appIcon(id)) {
        return icon;
    }
    bool came = false;
    apps.onIconsDrawn = [&] { came = true; };
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         apps.iconsPending() > 0 && std::chrono::steady_clock::now() < end;) {
        main.runPending();
        std::this_thread::sleep_for(2ms);
    }
    // The callback refers to the local came, so it must not stay set after this returns.
    apps.onIconsDrawn = nullptr;
    // Without came the icon isn't asked for again, since that would queue and count another
    // drawing.
    return came ? apps.appIcon(id) : std::nullopt;
}

// runningPrograms gives an empty set, so these tests don't look at the machine's processes.
Applications::Options iconOptions(std::string theme) {
    return {.folders = fixtureFolders(),
            .iconTheme = std::move(theme),
            .iconBases = std::vector<fs::path>{dataDir() / "icons"},
            .pixmapFolders = std::vector<fs::path>{dataDir() / "pixmaps"},
            .runningPrograms = [] { return std::set<fs::path>(); }};
}

// A host may end while its applications are scanned or icons drawn, and its main queue with it (a
// test's host does): what is still on the global queue touches neither.
TEST(Applications, WorkOutlivingItsHostTouchesNeitherItNorItsMainQueue) {
    auto main = std::make_unique<Testing::ManualExecutor>();
    // Run by hand as well, so both jobs wait until the applications and the main queue are gone.
    Testing::ManualExecutor global;
    int changes = 0;
    std::weak_ptr<Applications> weak;
    {
        auto apps = Applications::make(*main, global, iconOptions("Fixture"));
        apps->onAppsChanged = [&] { ++changes; };
        apps->onIconsDrawn = [&] { ++changes; };
        apps->loadApps();
        EXPECT_FALSE(apps->appIcon("zebra.desktop"));
        EXPECT_EQ(main->runPending(), 1) << "the icons asked for in the turn go to be drawn";
        weak = apps;
    }
    EXPECT_TRUE(weak.expired()) << "the scan and the drawing hold the applications only weakly";
    main.reset();
    // Both jobs, the scan and the drawing, really ran after their host had gone. The count shows
    // that no change was told because they gave up, not because they never started.
    EXPECT_EQ(global.runPending(), 2);
    EXPECT_EQ(changes, 0);
}

TEST(Applications, IconsFromTheThemeChain) {
    using RGBA = std::array<std::uint8_t, 4>;
    // The centre colour tells which file was drawn, so each row checks the order in which themes
    // and folders are searched.
    struct Case {
        std::string theme;
        std::string id;
        RGBA centre;
    };
    const Case cases[] = {
        {"Fixture", "editor.desktop", {255, 255, 0, 255}},        // the theme's own, though smaller
        {"hicolor", "editor.desktop", {255, 0, 0, 255}},          // hicolor when no theme has it
        {"Fixture", "apple.desktop", {0, 255, 0, 255}},           // an inherited theme's
        {"Fixture", "zebra.desktop", {0, 0, 255, 255}},           // SVG, drawn by librsvg
        {"Fixture", "noname.desktop", {255, 0, 255, 255}},        // the pixmaps folder
        {"Fixture", "brokenicon.desktop", {128, 128, 128, 255}},  // a broken file: the generic icon
        {"Fixture", "noicon.desktop", {128, 128, 128, 255}},      // no Icon key: the generic icon
        {"NoSuchTheme", "shared.desktop", {255, 0, 0, 255}},      // the user's entry names "editor"
    };
    Testing::ManualExecutor main;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme + " " + c.id);
        // New applications for each row, so no icon kept from an earlier one can answer.
        auto apps = Applications::make(main, *globalQueue(), iconOptions(c.theme));
        const auto png = drawnIcon(main, *apps, c.id);
        ASSERT_TRUE(png);
        const auto decoded = decodePNG(*png);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 128u);
        EXPECT_EQ(decoded->height, 128u);
        EXPECT_EQ(decoded->centre, c.centre);
    }
}

TEST(Applications, IconsAreDrawnOnceAndUnknownIdsEveryTime) {
    Testing::ManualExecutor main;
    auto apps = Applications::make(main, *globalQueue(), iconOptions("Fixture"));
    const auto first = drawnIcon(main, *apps, "zebra.desktop");
    ASSERT_TRUE(first);
    EXPECT_EQ(apps->appIcon("zebra.desktop"), first);
    EXPECT_EQ(apps->iconsDrawn(), 1);
    for (const char* id : {"missing.desktop", "missing.desktop"}) {
        EXPECT_FALSE(drawnIcon(main, *apps, id)) << id;
    }
    // One for zebra and one for each of the two asks for the missing icon; a failed search isn't
    // remembered.
    EXPECT_EQ(apps->iconsDrawn(), 3) << "an icon that isn't there is looked for each time asked";
    // Names that aren't a desktop file's never reach the file system, nor the drawing.
    for (const char* id : {"../user/applications/shared.desktop", "/etc/passwd", "", ".desktop"}) {
        EXPECT_FALSE(apps->appIcon(id)) << id;
    }
    EXPECT_EQ(apps->iconsDrawn(), 3);
}

// Finding and drawing icons reads folders and takes long for a long list: the main queue only asks,
// and hears once they came, all asked in one turn drawn together.
TEST(Applications, IconsAreDrawnOffTheMainQueueAndSaySoWhenTheyCome) {
    Testing::ManualExecutor main;
    auto apps = Applications::make(main, *globalQueue(), iconOptions("Fixture"));
    int told = 0;
    apps->onIconsDrawn = [&] { ++told; };
    EXPECT_FALSE(apps->appIcon("zebra.desktop"));
    EXPECT_FALSE(apps->appIcon("apple.desktop"));
    EXPECT_FALSE(apps->appIcon("zebra.desktop")) << "asked twice, drawn once";
    EXPECT_FALSE(apps->appIcon("missing.desktop"));
    // Counted when asked for, before the main queue has run at all: zebra, apple and missing, with
    // the second zebra joined to the first.
    EXPECT_EQ(apps->iconsDrawn(), 3);
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         apps->iconsPending() > 0 && std::chrono::steady_clock::now() < end;) {
        main.runPending();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(told, 1) << "one batch, one call";
    EXPECT_TRUE(apps->appIcon("zebra.desktop"));
    EXPECT_TRUE(apps->appIcon("apple.desktop"));
    EXPECT_EQ(apps->iconsDrawn(), 3);
}

TEST(Applications, SyntheticListIsPublishedInsideTheCall) {
    Testing::ManualExecutor main;
    int iconAsks = 0;
    auto apps = Applications::makeGiven(
        main, {.apps =
                   [] {
                       return std::vector<AppInfo>{{"b", "Zed", true}, {"a", "alpha", false}};
                   },
               .appIcon = [&](std::string_view id) -> std::optional<Bytes> {
                   ++iconAsks;
                   return id == "a" ? std::optional<Bytes>(Bytes{1, 2, 3}) : std::nullopt;
               }});
    int changes = 0;
    apps->onAppsChanged = [&] { ++changes; };
    apps->loadApps();
    // Given applications take no global queue: the list comes from the function, and loadApps
    // publishes it before returning, without the main queue being run.
    EXPECT_EQ(changes, 1);
    const std::vector<AppInfo> unchanged{{"b", "Zed", true}, {"a", "alpha", false}};
    EXPECT_EQ(apps->apps(), unchanged);
    EXPECT_EQ(apps->appIcon("a"), (Bytes{1, 2, 3}));
    EXPECT_EQ(apps->appIcon("a"), (Bytes{1, 2, 3}));
    EXPECT_FALSE(apps->appIcon("b"));
    EXPECT_FALSE(apps->appIcon("b"));
    // Once for a, whose icon is kept, and twice for b, as a missing icon is asked for each time: 1
    // + 2 = 3.
    EXPECT_EQ(iconAsks, 3);
}

TEST(IconTheme, AbsolutePathsAndSizes) {
    const IconTheme theme("Fixture", {{dataDir() / "icons"}, {dataDir() / "pixmaps"}});
    const auto absolute = dataDir() / "pixmaps/pixmapped.png";
    // An absolute path is returned as it is when the file exists, and finds nothing when it
    // doesn't.
    EXPECT_EQ(theme.find(absolute.string(), 128), absolute);
    EXPECT_FALSE(theme.find((dataDir() / "pixmaps/none.png").string(), 128));
    EXPECT_EQ(theme.find("pixmapped.png", 128), absolute) << "an old-style name with its extension";
    // Found through hicolor although the theme asked for is Fixture; the scalable file serves the
    // requested 128.
    EXPECT_EQ(theme.find("vector", 128), dataDir() / "icons/hicolor/scalable/apps/vector.svg");
    // A name with a relative path in it finds nothing, so the search stays below the folders it
    // was given.
    EXPECT_FALSE(theme.find("../hicolor/48x48/apps/editor", 128));
    EXPECT_FALSE(theme.find("", 128));
}

}  // namespace
}  // namespace Pravio
