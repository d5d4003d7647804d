/*
 * Drives a catalog by hand through scripted desktop listings and checks which windows and displays
 * it keeps, in what order, and which callbacks it makes. A test writes a listing with `show`, and
 * the next pass, started by `refresh` or by polling, reads it from the scripted desktop. The
 * catalog gets one manual executor for both of its queues, so nothing happens until the test runs
 * pending work, and time moves only when the test advances it. The later tests check the size
 * arithmetic of thumbnails and a catalog fed by the synthetic desktop.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/catalog/Applications.h"
#include "host/catalog/Catalog.h"
#include "host/catalog/Thumbnails.h"
#include "host/synthetic/SyntheticDesktop.h"
#include "host/synthetic/SyntheticHost.h"
#include "support/LogLines.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

// A desktop whose listing the test writes. The real X11 desktop is exercised under Xvfb; this
// one reaches what a server won't do on cue: refusals, phone mirroring, exact frames, time.
struct ScriptedDesktop final : DesktopPlatform {
    // Empty stands for a desktop that refuses to list. A test that never calls `show` therefore
    // starts out refused, and resetting this later turns a working desktop into a refusing one.
    std::optional<Listing> next;
    std::string error = "not allowed";
    int imagesTaken = 0;
    bool imagesFail = false;
    // The error text is filled in only when there is no listing, so a pass sees either content or
    // a reason. The listing is copied, so a test may go on editing `next` between passes.
    ListingResult list() override { return {next, next ? std::string() : error}; }
    // Must match the process id that `show` lists as the third application and that the filter
    // test gives to window 4; this is how the catalog's own program is recognised.
    int processID() const override { return 100; }
    PixelBuffer windowImage(const ShareableWindow&, int width, int height) override {
        // Counted before the failure check, so attempts that yield an empty buffer count too. The
        // test of failed captures relies on that.
        ++imagesTaken;
        return imagesFail ? PixelBuffer() : PixelBuffer::make(PixelFormat::bgra, width, height);
    }
    PixelBuffer displayImage(const ShareableDisplay&, const std::vector<ShareableApplication>&, int width,
                             int height) override {
        ++imagesTaken;
        return imagesFail ? PixelBuffer() : PixelBuffer::make(PixelFormat::bgra, width, height);
    }
};

ShareableApplication app(int pid, std::string id = "org.example.App") {
    return {pid, id, "App " + std::to_string(pid)};
}

ShareableWindow win(std::uint32_t id, ScreenRect frame, int pid = 1, std::string bundle = "org.example.App") {
    ShareableWindow window;
    window.windowID = id;
    window.frame = frame;
    window.title = "W" + std::to_string(id);
    window.isOnScreen = true;
    window.owningApplication = app(pid, std::move(bundle));
    return window;
}

ShareableDisplay screen(std::uint32_t id, ScreenRect frame) {
    return {id, int(frame.width), int(frame.height), frame};
}

// The callbacks capture `this`, so a fixture has to stay where it was built. `catalog` is
// initialised from `main` and `desktop` and must stay declared after them.
struct Fixture {
    Testing::ManualExecutor main;
    std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>();
    std::shared_ptr<Catalog> catalog = Catalog::make(main, main, desktop);
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::uint32_t>> thumbnails;

    Fixture() {
        catalog->onWindowsChanged = [this] { calls.push_back("windows"); };
        catalog->onFramesChanged = [this] { calls.push_back("frames"); };
        catalog->onDisplaysChanged = [this] { calls.push_back("displays"); };
        catalog->onThumbnail = [this](std::uint32_t id, const Bytes&) {
            thumbnails.push_back({"window", id});
        };
        catalog->onDisplayThumbnail = [this](std::uint32_t id, const Bytes&) {
            thumbnails.push_back({"display", id});
        };
    }
    // Replaces the whole listing and takes effect at the next pass, not at once. Process 2 is
    // always among the applications, but a window may name a process that isn't, as some tests do
    // with 3.
    void show(std::vector<ShareableWindow> windows, std::optional<int> frontmost = std::nullopt,
              std::vector<ShareableDisplay> displays = {screen(1, {0, 0, 1920, 1080})}) {
        DesktopPlatform::Listing listing;
        listing.content.windows = std::move(windows);
        listing.content.displays = std::move(displays);
        listing.content.applications = {app(1), app(2), app(100)};
        listing.frontmostProcessID = frontmost;
        // Only display 1 gets a name and a scale here. A second display passed in `displays` has
        // no entry, which is how the fallback values are reached.
        listing.screens = {{1, "Built-in", 1.0}};
        listing.mainDisplayID = 1;
        desktop->next = listing;
    }
    // Runs one whole pass and returns the callbacks it made, in order. Clearing first leaves out
    // those of earlier passes; `thumbnails` isn't cleared, so tests that compare it clear it
    // themselves.
    std::vector<std::string> refresh(bool thumbs = false) {
        calls.clear();
        bool done = false;
        catalog->refresh(thumbs, [&] { done = true; });
        main.runPending();
        EXPECT_TRUE(done);
        return calls;
    }
    std::vector<std::uint32_t> ids() const {
        std::vector<std::uint32_t> result;
        for (const WindowInfo& window : catalog->windows) {
            result.push_back(window.id);
        }
        return result;
    }
};

// Window 1 sits exactly on the smallest accepted size, 60 by 40, and is the one that stays.
// Windows 2 and 3 miss it by 0.1 on one side; the others are large enough and fall to one other
// rule apiece: own process, layer, off screen, no owner, excluded owner.
TEST(Catalog, FiltersWindowsLikeTheDesktopShowsThem) {
    Fixture f;
    ShareableWindow layered = win(5, {0, 0, 300, 300});
    layered.windowLayer = 1;
    ShareableWindow hidden = win(6, {0, 0, 300, 300});
    hidden.isOnScreen = false;
    ShareableWindow ownerless = win(7, {0, 0, 300, 300});
    ownerless.owningApplication.reset();
    f.show({win(1, {0, 0, 60, 40}), win(2, {0, 0, 59.9, 40}), win(3, {0, 0, 60, 39.9}),
            win(4, {0, 0, 300, 300}, 100), layered, hidden, ownerless,
            win(8, {0, 0, 300, 300}, 2, "com.apple.dock"),
            win(9, {0, 0, 300, 300}, 2, "com.apple.Spotlight")});
    f.refresh();
    EXPECT_EQ(f.ids(), std::vector<std::uint32_t>{1});
    ASSERT_TRUE(f.catalog->ownApplication);
    EXPECT_EQ(f.catalog->ownApplication->processID, 100);
    // Pins the length of the list of excluded owners, so adding or removing one has to be matched
    // here.
    EXPECT_EQ(Catalog::excludedOwners().size(), 8u);
}

// Window 1 has its midpoint at x = 1800 + 400.5 / 2 = 2000.25, past 1920 and so on display 2.
// Window 2 has its midpoint at y = 1100, below both displays, but its top 80 points overlap
// display 1. Sizes round to the nearest integer: 400.5 gives 401 and 300.49 gives 300.
TEST(Catalog, BuildsRecordsWithFocusDisplayAndRounding) {
    Fixture f;
    ShareableWindow phone = win(4, {100, 100, 300, 600}, 3, "com.apple.ScreenContinuity");
    phone.title = "";
    ShareableWindow untitled = win(6, {0, 0, 100, 100}, 3);
    untitled.title.reset();
    const std::vector<ShareableDisplay> displays = {screen(1, {0, 0, 1920, 1080}),
                                                    screen(2, {1920, 0, 1280, 1024})};
    // 1: straddles, midpoint on display 2. 2: midpoint below both, overlaps 1. 3: off every display.
    f.show({win(1, {1800, 100, 400.5, 300.49}, 2), win(2, {100, 1000, 200, 200}, 2),
            win(3, {5000, 5000, 100, 100}, 1), phone, untitled},
           2, displays);
    f.refresh();
    ASSERT_EQ(f.catalog->windows.size(), 5u);
    const WindowInfo& first = f.catalog->windows[0];
    EXPECT_EQ(first.width, 401);
    EXPECT_EQ(first.height, 300);
    EXPECT_EQ(first.display, 2u);
    // Process 2 is frontmost and owns windows 1 and 2. The one listed first takes the focus, so at
    // most one window is focused.
    EXPECT_EQ(first.focused, true);
    EXPECT_EQ(first.kind, "window");
    EXPECT_EQ(first.appID, "org.example.App");
    EXPECT_EQ(f.catalog->windows[1].display, 1u);
    EXPECT_EQ(f.catalog->windows[1].focused, false);  // the frontmost app's second window
    EXPECT_FALSE(f.catalog->windows[2].display);
    EXPECT_EQ(f.catalog->windows[3].title, "iPhone");
    EXPECT_EQ(f.catalog->windows[3].kind, "phoneMirror");
    EXPECT_EQ(f.catalog->windows[4].title, "");

    ASSERT_EQ(f.catalog->displays.size(), 2u);
    EXPECT_EQ(f.catalog->displays[0], (DisplayInfo{1, "Built-in", 1920, 1080, 1.0, true, {}, {}}));
    // Display 2 has no entry among the listing's screens, so it gets the name "Display" and a
    // scale of 2.0, and it isn't the main one.
    EXPECT_EQ(f.catalog->displays[1], (DisplayInfo{2, "Display", 1280, 1024, 2.0, false, {}, {}}));

    // Our own program in front, or an app none of whose windows pass: nobody is focused.
    for (int frontmost : {100, 9}) {
        f.show({win(1, {0, 0, 100, 100}, 1)}, frontmost);
        f.refresh();
        EXPECT_EQ(f.catalog->windows.at(0).focused, false);
    }
}

// The steps share one catalog, so each builds on the order the one before it left and they can't
// be rearranged. "displays" appears in the first step alone, because the same display is listed
// throughout.
TEST(Catalog, KeepsFirstSeenOrderAndCallsOnlyWhatChanged) {
    Fixture f;
    const ScreenRect a{0, 0, 100, 100}, b{200, 0, 100, 100}, c{400, 0, 100, 100};
    struct Step {
        std::vector<ShareableWindow> listing;
        std::vector<std::uint32_t> order;
        std::vector<std::string> calls;
    };
    // Uses frame `a`, while the step before has window 1 at 10, 10. Title and frame thus change
    // together, which is why that step expects "frames" as well as "windows".
    ShareableWindow retitled = win(1, a);
    retitled.title = "renamed";
    const Step steps[] = {
        {{win(2, b), win(1, a)}, {2, 1}, {"windows", "frames", "displays"}},
        {{win(3, c), win(2, b), win(1, a)}, {2, 1, 3}, {"windows", "frames"}},        // newcomer goes last
        {{win(3, c), win(2, b), win(1, a)}, {2, 1, 3}, {}},                           // nothing changed
        {{win(3, c), win(1, a)}, {1, 3}, {"windows", "frames"}},                      // 2 closes
        {{win(2, b), win(3, c), win(1, a)}, {1, 3, 2}, {"windows", "frames"}},        // and comes back last
        {{win(2, b), win(3, c), win(1, {10, 10, 100, 100})}, {1, 3, 2}, {"frames"}},  // a pure move
        {{win(2, b), win(3, c), retitled}, {1, 3, 2}, {"windows", "frames"}},
        {{win(2, b), win(3, c), retitled}, {1, 3, 2}, {}},
    };
    for (const Step& step : steps) {
        f.show(step.listing);
        EXPECT_EQ(f.refresh(), step.calls);
        EXPECT_EQ(f.ids(), step.order);
        EXPECT_EQ(f.catalog->seenOrder(), step.order);
        EXPECT_EQ(f.catalog->scWindows.size(), step.order.size());
    }
}

// A run of refusals is logged once: the first two passes give one line. The successful pass in
// between ends that run, so the third refusal is logged again and two lines are expected in all.
TEST(Catalog, RefusedListingLogsOnceAndKeepsTheLastLists) {
    Testing::LogLines log;
    Fixture f;
    f.refresh();
    f.refresh();
    EXPECT_TRUE(f.calls.empty());
    EXPECT_TRUE(f.catalog->windows.empty());
    EXPECT_TRUE(f.catalog->screenRecordingDenied);
    f.show({win(1, {0, 0, 100, 100})});
    EXPECT_EQ(f.refresh(), (std::vector<std::string>{"windows", "frames", "displays"}));
    EXPECT_FALSE(f.catalog->screenRecordingDenied);
    f.desktop->next.reset();
    EXPECT_TRUE(f.refresh().empty());
    // A refusal after a good listing leaves the window list as it was, and the empty result above
    // shows that no change is announced for it.
    EXPECT_EQ(f.ids(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(
        log.matching("Can't list windows: "),
        (std::vector<std::string>{"Can't list windows: not allowed", "Can't list windows: not allowed"}));
    EXPECT_TRUE(f.thumbnails.empty());
}

// A refresh asked for while another is under way starts no second pass, yet its completion still
// runs, so a caller waiting for it isn't left hanging.
TEST(Catalog, RefreshDuringAPassIsDropped) {
    Fixture f;
    f.show({win(1, {0, 0, 100, 100})});
    int finished = 0;
    f.catalog->refresh(false, [&] { ++finished; });
    f.catalog->refresh(false, [&] { ++finished; });
    EXPECT_EQ(finished, 1);  // the dropped one returns at once
    f.main.runPending();
    EXPECT_EQ(finished, 2);
}

// A refusal counts as the first listing too. Otherwise whoever waits would never be called on a
// desktop that doesn't allow listing.
TEST(Catalog, WhoWaitsForTheFirstListingHearsOfItOnceListedOrRefused) {
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "listed");
        Fixture f;
        if (!refused) {
            f.show({win(7, {0, 0, 100, 100})});
        }
        std::vector<std::string> heard;
        // Looks into the catalog from inside the callback, so the test also requires that
        // `scWindows` is filled before the waiting callers are told.
        f.catalog->afterFirstListing(
            [&] { heard.push_back(f.catalog->scWindows.contains(7) ? "listed 7" : "nothing listed"); });
        EXPECT_FALSE(f.catalog->hasListed());
        f.main.runPending();
        EXPECT_TRUE(heard.empty()) << "no pass has run";
        f.catalog->refresh(false);
        f.main.runPending();
        EXPECT_TRUE(f.catalog->hasListed());
        EXPECT_EQ(heard, (std::vector<std::string>{refused ? "nothing listed" : "listed 7"}));
        f.refresh();
        EXPECT_EQ(heard.size(), 1u) << "only the first listing is told";
        // Once a listing has been had, the callback is still queued and not run inside the call,
        // so a caller can count on the same order in both cases.
        f.catalog->afterFirstListing([&] { heard.push_back("later"); });
        EXPECT_EQ(heard.size(), 1u) << "not inside the call";
        f.main.runPending();
        EXPECT_EQ(heard.back(), "later");
    }
}

// Passes come 1.5 s apart: pass 0 as soon as the main queue runs, pass 1 at 1.5 s, pass 2 at 3 s.
// Passes 0 and 2 take thumbnails, pass 1 doesn't.
TEST(Catalog, PollsEveryOtherPassWithThumbnailsUntilStopped) {
    Fixture f;
    f.show({win(1, {0, 0, 100, 100})});
    f.catalog->startPolling();
    f.catalog->startPolling();
    EXPECT_TRUE(f.catalog->windows.empty());  // the first pass waits for the main queue
    f.main.runPending();
    EXPECT_EQ(f.ids(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(f.thumbnails.size(), 2u);  // pass 0: window and display
    // Edits the scripted listing in place. The catalog learns of it at the next pass, hence the
    // two advances on either side of 1500 ms.
    f.desktop->next->content.windows.push_back(win(2, {0, 0, 200, 100}));
    f.main.advance(1499ms);
    EXPECT_EQ(f.catalog->windows.size(), 1u);
    f.main.advance(1ms);
    EXPECT_EQ(f.catalog->windows.size(), 2u);
    EXPECT_EQ(f.thumbnails.size(), 2u);  // pass 1: none
    f.main.advance(1500ms);
    EXPECT_EQ(f.thumbnails.size(), 3u);  // pass 2: the new window only; display under 4 s
    f.catalog->stopPolling();
    // Window 2 is taken out of the listing after the stop. The catalog still holding two windows 5
    // s later shows that no further pass has run.
    f.desktop->next->content.windows.pop_back();
    f.main.advance(5s);
    EXPECT_EQ(f.catalog->windows.size(), 2u);
}

// Ages are counted from the last picture. Window 1 is focused and is taken again once older than 3
// s, window 2 once older than 10 s, the display from 4 s on. The clock reads 0, 3, 3.001, 3.9,
// 4.0, 10.0 and 10.001 s at the first seven calls; at 10.0 window 2 is exactly 10 s old and still
// reused.
TEST(Catalog, ThumbnailsAreReusedWithinTheirLimits) {
    Fixture f;
    f.show({win(1, {0, 0, 100, 100}, 1), win(2, {0, 0, 100, 100}, 2)}, 1);
    // Moves the clock, then runs one pass with thumbnails and returns what that pass alone
    // delivered. Polling is never started here, so advancing the time starts no passes of its own.
    auto pictured = [&](auto advance) {
        f.main.advance(advance);
        f.thumbnails.clear();
        f.refresh(true);
        return f.thumbnails;
    };
    using Shots = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(pictured(0s), (Shots{{"window", 1}, {"window", 2}, {"display", 1}}));
    EXPECT_EQ(pictured(3s), (Shots{}));                   // exactly 3 s: the focused one is reused
    EXPECT_EQ(pictured(1ms), (Shots{{"window", 1}}));     // past 3 s
    EXPECT_EQ(pictured(899ms), (Shots{}));                // the display is 3.9 s old
    EXPECT_EQ(pictured(100ms), (Shots{{"display", 1}}));  // 4.0 s
    EXPECT_EQ(pictured(6s), (Shots{{"window", 1}, {"display", 1}}));  // the other window: exactly 10 s
    EXPECT_EQ(pictured(1ms), (Shots{{"window", 2}}));
    f.desktop->next->content.windows[1].title = "changed";  // a changed record, whatever its age
    EXPECT_EQ(pictured(0s), (Shots{{"window", 2}}));
    // The owner forgets every thumbnail: everything again.
    f.catalog->resetThumbnails();
    EXPECT_TRUE(f.catalog->thumbStamps().empty());
    EXPECT_TRUE(f.catalog->displayShotAt().empty());
    EXPECT_EQ(pictured(0s), (Shots{{"window", 1}, {"window", 2}, {"display", 1}}));
    // Failed captures are stamped too and not retried at once.
    f.desktop->imagesFail = true;
    f.catalog->resetThumbnails();
    const int before = f.desktop->imagesTaken;
    EXPECT_EQ(pictured(10s), (Shots{}));
    EXPECT_EQ(pictured(0s), (Shots{}));
    // Three attempts are two windows and one display, made by the first of the two passes. The
    // second adds none, since the failures were stamped as well.
    EXPECT_EQ(f.desktop->imagesTaken - before, 3);
}

// The clock never moves in this test, so age can't explain a new picture of window 2. It must come
// from its stamp being dropped when it left the listing.
TEST(Catalog, AWindowThatLeftIsForgottenByTheThumbnails) {
    Fixture f;
    f.show({win(1, {0, 0, 100, 100}, 1), win(2, {0, 0, 100, 100}, 2)}, 1);
    f.refresh(true);
    ASSERT_TRUE(f.catalog->thumbStamps().contains(2));
    f.show({win(1, {0, 0, 100, 100}, 1)}, 1);
    f.refresh(true);
    EXPECT_FALSE(f.catalog->thumbStamps().contains(2));
    EXPECT_TRUE(f.catalog->thumbStamps().contains(1));
    // Back again with the very same record, well within its reuse time: pictured afresh.
    f.show({win(1, {0, 0, 100, 100}, 1), win(2, {0, 0, 100, 100}, 2)}, 1);
    f.thumbnails.clear();
    f.refresh(true);
    EXPECT_NE(std::find(f.thumbnails.begin(), f.thumbnails.end(),
                        std::pair<std::string, std::uint32_t>{"window", 2}),
              f.thumbnails.end());
}

// The longer side is brought down to the limit and the other follows in proportion: 1440 by 900
// becomes 360 by 225, a quarter. Smaller sizes aren't enlarged, as 60 by 40 shows. No side goes
// below 16: 3000 by 60 would give a height of 7.2. Fractions are dropped, so 359.5 gives 359.
TEST(Thumbnails, SizesFollowTheLimits) {
    struct Case {
        double width, height, limit;
        Thumbnails::Size expected;
    };
    const Case cases[] = {
        {1440, 900, Thumbnails::windowLimit, {360, 225}},
        {400, 1000, Thumbnails::windowLimit, {144, 360}},
        {60, 40, Thumbnails::windowLimit, {60, 40}},
        {300, 200, Thumbnails::windowLimit, {300, 200}},
        {3000, 60, Thumbnails::windowLimit, {360, 16}},
        {2560, 1440, Thumbnails::displayLimit, {480, 270}},
        {1024, 768, Thumbnails::displayLimit, {480, 360}},
        {0, 0, Thumbnails::displayLimit, {16, 16}},
        // A longer side whose quotient rounds just below the limit still reaches it.
        {571, 300, Thumbnails::windowLimit, {360, 189}},
        {300, 571, Thumbnails::windowLimit, {189, 360}},
        {879, 500, Thumbnails::displayLimit, {480, 273}},
        {359.5, 100, Thumbnails::windowLimit, {359, 100}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Thumbnails::fit(c.width, c.height, c.limit), c.expected) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace Pravio

namespace Pravio {
namespace {

TEST(Catalog, SyntheticDesktopIsListedWithItsOwnPictures) {
    Testing::ManualExecutor main;
    // One host is shared by the applications and the desktop, so what the catalog reports can be
    // compared directly with what the host holds.
    auto synthetic = SyntheticHost::make(std::nullopt);
    auto applications =
        Applications::makeGiven(main, {.apps = [synthetic] { return synthetic->apps(); },
                                       .appIcon = [](std::string_view) { return std::nullopt; }});
    auto catalog = Catalog::make(main, main, std::make_shared<SyntheticDesktop>(synthetic), applications);
    int appsChanged = 0;
    std::vector<std::uint32_t> shots;
    catalog->onAppsChanged = [&] { ++appsChanged; };
    catalog->onThumbnail = [&](std::uint32_t id, const Bytes& jpeg) {
        EXPECT_FALSE(jpeg.empty());
        shots.push_back(id);
    };
    catalog->startPolling();
    // The applications are told inside `startPolling`, before the main queue has run. The windows
    // come with the first pass, after `runPending`.
    EXPECT_EQ(appsChanged, 1);
    EXPECT_EQ(catalog->apps(), synthetic->apps());
    main.runPending();
    EXPECT_EQ(catalog->windows, synthetic->windowInfos());
    ASSERT_EQ(catalog->displays.size(), 1u);
    EXPECT_EQ(catalog->displays[0], synthetic->displayInfo());
    // The synthetic windows appear in `windows` and `frames` but have no shareable counterpart, so
    // code that looks a window up in `scWindows` must cope with finding none.
    EXPECT_TRUE(catalog->scWindows.empty());
    EXPECT_TRUE(catalog->scDisplays.empty());
    ASSERT_FALSE(synthetic->windows().empty());
    const auto& first = synthetic->windows().front();
    EXPECT_EQ(catalog->frames.at(first->id).width, first->frame.width);
    EXPECT_EQ(shots.size(), synthetic->windows().size());
    // The built-in desktop has no display picture, so its time is never taken.
    EXPECT_FALSE(catalog->displayShotAt().contains(1));
    main.advance(std::chrono::milliseconds(1500));  // a pass without thumbnails
    EXPECT_EQ(shots.size(), synthetic->windows().size());
    catalog->stopPolling();
}

}  // namespace
}  // namespace Pravio
