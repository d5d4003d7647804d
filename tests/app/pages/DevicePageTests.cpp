/*
 * Feeds a DevicePage from a scripted TestPeer through a HostLink and checks the cards, headers and
 * search fields it builds from the catalogs. The peer sends displays, windows, apps and pictures
 * as messages; a test waits with settle until link and page show them, then looks widgets up by
 * object name. A click on a screen or window card ends in the fixture's list of shown streams, and
 * an app tile sends a message back to the peer. The fixture tests begin with connected, because
 * link and page are empty before it. The column arithmetic is checked without a peer.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "PagesFixture.h"
#include "app/pages/DevicePage.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Displays.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/Windows.h"
#include "shared/ui/PreviewCard.h"
#include "shared/ui/SectionHeader.h"
#include "shared/wire/BinaryBodies.h"

namespace Pravio {
namespace {

using Testing::encodedImage;
using Testing::TestPeer;

// The page's callback captures this fixture and writes to shown. Members are destroyed in reverse
// order, so page, declared last, goes before the list, the link and the peer it depends on.
struct DevicePageTest : Testing::PagesFixture {
    TestPeer peer;
    std::shared_ptr<HostLink> link;
    struct Shown {
        Source source;
        std::string title;
        double width, height;
    };
    std::vector<Shown> shown;
    std::unique_ptr<DevicePage> page;

    // Call this first in a test: cards and header look into page, which is null until here. The
    // link must exist before the page, which takes it in its constructor.
    void connected() {
        saveHost(peer);
        link = welcomed(peer, true);
        page = std::make_unique<DevicePage>(
            link, viewer, [this](const Source& s, const std::string& t, double w, double h) {
                shown.push_back({s, t, w, h});
            });
        page->resize(400, 600);
        page->show();
    }

    // Gives the cards in the grid's own order, and an empty list while the grid doesn't exist, so
    // a settle condition can poll it from the start. The cast is unchecked: use it for grids that
    // hold PreviewCards. The app tiles are read from their grid directly.
    std::vector<PreviewCard*> cards(const char* grid) const {
        auto* found = page->findChild<CardGrid*>(grid);
        std::vector<PreviewCard*> out;
        if (found) {
            for (QWidget* card : found->cards()) {
                out.push_back(static_cast<PreviewCard*>(card));
            }
        }
        return out;
    }
    // A missing header and a hidden one both give an empty string, so a match on a text also
    // proves that the header is visible.
    QString header(const char* name) const {
        auto* found = page->findChild<SectionHeader*>(name);
        return found && !found->isHidden() ? found->shownText() : QString();
    }
};

DisplayInfo display(std::uint32_t id, std::string name, std::int64_t width, std::int64_t height) {
    DisplayInfo d;
    d.id = id;
    d.name = std::move(name);
    d.width = width;
    d.height = height;
    return d;
}

TEST(DevicePageColumns, FollowTheNumberOfCards) {
    struct Case {
        std::size_t displays, windows;
        bool apps;
        int count, minimumWidth;
    };
    // Screens, windows and one Open App card are added up. One or two cards get that many fixed
    // columns with no minimum width: 1 screen and 1 window give 2. From three cards on, as with 1
    // + 1 + Open App, the columns adapt with a minimum of 160.
    const Case cases[] = {
        {1, 0, false, 1, 0},  {1, 1, false, 2, 0},   {0, 0, true, 1, 0},
        {1, 1, true, 1, 160}, {2, 3, false, 1, 160}, {0, 2, false, 2, 0},
    };
    for (const Case& c : cases) {
        const auto columns = DevicePage::gridColumns(c.displays, c.windows, c.apps);
        EXPECT_EQ(columns.count, c.count) << c.displays << c.windows << c.apps;
        EXPECT_EQ(columns.minimumWidth, c.minimumWidth) << c.displays << c.windows << c.apps;
    }
    // Adaptive columns of at least 160 points, 10 apart.
    Testing::ensureApplication();
    // Two columns need 160 + 10 + 160 = 330, so 329 still gives one. At 700, four columns take 4 ×
    // 160 + 3 × 10 = 670 and a fifth would need 840. A width below a single column gives one, not
    // zero.
    CardGrid grid({1, 160, 10});
    EXPECT_EQ(grid.columnCount(100), 1);
    EXPECT_EQ(grid.columnCount(329), 1);
    EXPECT_EQ(grid.columnCount(330), 2);
    EXPECT_EQ(grid.columnCount(700), 4);
}

TEST_F(DevicePageTest, ScreensWindowsAndAppsBecomeCardsWithPlainTitles) {
    connected();
    EXPECT_TRUE(page->findChild<QWidget*>("waiting"));
    // The markup in this name and in the window title below must come back as literal text, tags
    // included.
    DisplayInfo watchOnly = display(1, "<i>Main</i>", 2560, 1440);
    watchOnly.input = false;
    peer.sendJSON(MessageType::displays, Displays{{watchOnly}});
    Windows windows;
    windows.windows.push_back({5, "<b>Notes</b>", "editor", "Editor", 800, 600});
    // Without a title, the card falls back to the application's name, "Editor".
    windows.windows.push_back({6, "", "editor", "Editor", 500, 400});
    // At 40 wide this window gets no card and isn't counted in the header, which says 2 of the 3
    // windows sent.
    windows.windows.push_back({7, "Tiny", "editor", "Editor", 40, 300});
    peer.sendJSON(MessageType::windows, windows);
    Apps apps;
    apps.apps.push_back({"editor", "Editor"});
    // A hostile name: a bidi override and a tab.
    apps.apps.push_back({"finder", "FIN\u202EDER\tX"});
    apps.apps.push_back({"safari", "Safari"});
    peer.sendJSON(MessageType::apps, apps);
    // A good thumbnail, a thumbnail that is no picture, an icon that claims a huge picture.
    peer.send(MessageType::displayThumbnail, 0, thumbnailBody(1, encodedImage({320, 180}, Qt::red, "JPEG")));
    const std::string junk = "<html>no</html>";
    peer.send(MessageType::thumbnail, 0, thumbnailBody(5, asBytes(junk)));
    const Bytes hugeHeader = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0,
                              13,   'I', 'H', 'D', 'R',  0,    0,    0x40, 0, 0, 0,
                              0x40, 0,   8,   6,   0,    0,    0,    0,    0, 0, 0};
    peer.send(MessageType::appIcon, 0, appIconBody("editor", hugeHeader));
    // The link keeps the thumbnail and icon bytes even when they turn out to be unusable, so
    // waiting for non-empty maps works for them too. The three cards are two windows and Open App.
    ASSERT_TRUE(settle([&] {
        return !link->icons().empty() && !link->thumbnails().empty() && !link->displayThumbnails().empty() &&
               cards("windows").size() == 3;
    }));
    idle();

    EXPECT_FALSE(page->findChild<QWidget*>("waiting"));
    EXPECT_EQ(header("screensHeader"), "SCREEN");
    EXPECT_EQ(header("windowsHeader"), QString::fromUtf8("WINDOWS · 2"));
    const auto screens = cards("screens");
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0]->shownTitle(), "<i>Main</i>");
    EXPECT_EQ(screens[0]->accessibleName(), "<i>Main</i>");
    // The "View only" part comes from input being false on this display.
    EXPECT_EQ(screens[0]->shownSubtitle(), QString::fromUtf8("2560 × 1440 · View only"));
    EXPECT_FALSE(screens[0]->content().picture.isNull());
    EXPECT_LE(screens[0]->content().picture.width(), 640);
    // Three cards (two windows and Open App): adaptive columns.
    EXPECT_EQ(page->findChild<CardGrid*>("screens")->columnCount(400), 2);
    const auto windowCards = cards("windows");
    EXPECT_EQ(windowCards[0]->shownTitle(), "<b>Notes</b>");
    EXPECT_TRUE(windowCards[0]->content().picture.isNull());  // not a picture: the symbol
    EXPECT_EQ(windowCards[0]->content().symbol, "macwindow");
    EXPECT_TRUE(windowCards[0]->content().icon.isNull());  // the huge header is refused
    EXPECT_EQ(windowCards[1]->shownTitle(), "Editor");
    EXPECT_TRUE(windowCards[2]->content().dashed);
    EXPECT_EQ(windowCards[2]->objectName(), "openApp");

    // Clicking opens with the titles the stream windows get.
    screens[0]->click();
    windowCards[0]->click();
    windowCards[1]->click();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].source, Source::ofDisplay(1));
    EXPECT_EQ(shown[0].title, "<i>Main</i>");
    EXPECT_EQ(shown[0].width, 2560);
    // A window's stream title is the application, a colon and the window title. The untitled
    // window gives "Editor" alone, without a colon, and a screen gives just its name.
    EXPECT_EQ(shown[1].title, "Editor: <b>Notes</b>");
    EXPECT_EQ(shown[1].source, Source::ofWindow(5));
    EXPECT_EQ(shown[2].title, "Editor");

    // Open App: a search by name, case aside; a tile launches on the host.
    windowCards[2]->click();
    EXPECT_TRUE(page->appsOpen());
    auto* search = page->findChild<QLineEdit*>("appSearch");
    ASSERT_TRUE(search);
    Testing::typeInto(search, "fin");
    auto* grid = page->findChild<CardGrid*>("appGrid");
    ASSERT_EQ(grid->cards().size(), 1u);
    // The override turns into the replacement character and the tab into a space. The escape takes
    // exactly four hex digits, so the D after it is the letter from the name.
    EXPECT_EQ(grid->cards()[0]->accessibleName(), QString::fromUtf8("FIN\uFFFDDER X"));
    static_cast<QAbstractButton*>(grid->cards()[0])->click();
    const auto launch = peer.nextOf(main, MessageType::launchApp);
    ASSERT_TRUE(launch);
    // The message carries the app's id, not the name on the tile.
    EXPECT_EQ(decodeJSON<LaunchApp>(ByteView(launch->body))->app, "finder");
    EXPECT_FALSE(page->appsOpen());
    // Open App again starts with an empty search.
    page->openApps();
    EXPECT_EQ(page->filter(), "");
    // The grid pointer from the first opening is used again here, so closing and reopening the
    // apps must keep the same grid object.
    EXPECT_EQ(grid->cards().size(), 3u);
}

TEST_F(DevicePageTest, ThumbnailsDecodeOncePerBytes) {
    connected();
    peer.sendJSON(MessageType::displays, Displays{{display(1, "Main", 1920, 1080)}});
    peer.send(MessageType::displayThumbnail, 0, thumbnailBody(1, encodedImage({320, 180}, Qt::blue, "JPEG")));
    ASSERT_TRUE(settle(
        [&] { return !cards("screens").empty() && !cards("screens")[0]->content().picture.isNull(); }));
    const QColor before = cards("screens")[0]->content().picture.pixelColor(10, 10);
    // JPEG is lossy, so the colour is compared with a threshold and not exactly. The green check
    // below can't pass on the old picture, as pure blue has almost no green.
    EXPECT_GT(before.blue(), 200);
    PreviewCard* card = cards("screens")[0];
    // The count backs up the pointer comparison: a deleted card's address could be reused by a new
    // one, but making it would raise the count.
    const int made = page->cardsMade();
    peer.send(MessageType::displayThumbnail, 0,
              thumbnailBody(1, encodedImage({320, 180}, Qt::green, "JPEG")));
    ASSERT_TRUE(settle([&] {
        return !cards("screens").empty() &&
               cards("screens")[0]->content().picture.pixelColor(10, 10).green() > 200;
    }));
    // A new picture keeps the card (and the focus on it).
    EXPECT_EQ(cards("screens")[0], card);
    EXPECT_EQ(page->cardsMade(), made);
}

WindowInfo window(std::uint32_t id, std::string title) {
    return {id, std::move(title), "editor", "Editor", 800, 600};
}

TEST_F(DevicePageTest, LongCatalogsShowABoundedNumberOfCardsAndTheSearchReachesTheRest) {
    connected();
    Displays displays;
    for (std::uint32_t id = 1; id <= 200; ++id) {
        displays.displays.push_back(display(id, "Screen " + std::to_string(id), 1920, 1080));
    }
    Windows windows;
    for (std::uint32_t id = 1; id <= 10000; ++id) {
        windows.windows.push_back(window(id, "Window " + std::to_string(id)));
    }
    Apps apps;
    for (int id = 1; id <= 10000; ++id) {
        apps.apps.push_back({"app" + std::to_string(id), "App " + std::to_string(id)});
    }
    peer.sendJSON(MessageType::displays, displays);
    peer.sendJSON(MessageType::windows, windows);
    peer.sendJSON(MessageType::apps, apps);
    ASSERT_TRUE(settle([&] { return link->apps().size() == 10000 && !cards("windows").empty(); }));
    idle();

    // As with header, an empty string stands for a label that is hidden or absent, which is what a
    // search with no cut results must give.
    const auto more = [&](const char* name) {
        auto* label = page->findChild<QLabel*>(name);
        return label && !label->isHidden() ? label->text() : QString();
    };
    // 48 cards a grid, whatever the catalog holds.
    EXPECT_EQ(cards("screens").size(), 48u);
    EXPECT_EQ(cards("windows").size(), 48u + 1);  // and Open App
    // 200 − 48 = 152 for the screens, and 10000 − 48 = 9952 for the windows. Open App takes none
    // of the 48 places.
    EXPECT_EQ(more("screensMore"), "152 more");
    EXPECT_EQ(more("windowsMore"), "9952 more");
    // The header counts the whole catalog, not the cards made for it.
    EXPECT_EQ(header("windowsHeader"), QString::fromUtf8("WINDOWS · 10000"));

    auto* search = page->findChild<QLineEdit*>("catalogSearch");
    ASSERT_TRUE(search);
    EXPECT_FALSE(search->isHidden());
    // One title contains this text, and it lies far beyond the first 48, so the filter has to run
    // over the catalog and not over the cards. Open App stays as the second card, while the same
    // search empties the screens.
    Testing::typeInto(search, "window 9999");
    ASSERT_EQ(cards("windows").size(), 2u);
    EXPECT_EQ(cards("windows")[0]->shownTitle(), "Window 9999");
    EXPECT_TRUE(cards("screens").empty());
    EXPECT_EQ(more("windowsMore"), "");
    cards("windows")[0]->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].source, Source::ofWindow(9999));

    page->openApps();
    auto* appGrid = page->findChild<CardGrid*>("appGrid");
    EXPECT_EQ(appGrid->cards().size(), DevicePage::tileLimit);
    EXPECT_EQ(more("appsMore"), QString::number(10000 - DevicePage::tileLimit) + " more");
    Testing::typeInto(page->findChild<QLineEdit*>("appSearch"), "app 10000");
    ASSERT_EQ(appGrid->cards().size(), 1u);
    EXPECT_EQ(appGrid->cards()[0]->accessibleName(), "App 10000");
    EXPECT_EQ(more("appsMore"), "");
}

TEST_F(DevicePageTest, ACatalogChangeMakesCardsOnlyForWhatChanged) {
    connected();
    Windows windows;
    for (std::uint32_t id = 1; id <= 6; ++id) {
        windows.windows.push_back(window(id, "Window " + std::to_string(id)));
    }
    peer.sendJSON(MessageType::displays, Displays{{display(1, "Main", 1920, 1080)}});
    peer.sendJSON(MessageType::windows, windows);
    ASSERT_TRUE(settle([&] { return cards("windows").size() == 6 && cards("screens").size() == 1; }));
    idle();
    // A QPointer turns null when its widget is deleted, so the checks below can ask about removed
    // cards without touching freed memory.
    std::vector<QPointer<PreviewCard>> before;
    for (PreviewCard* card : cards("windows")) {
        before.emplace_back(card);
    }
    const QPointer<PreviewCard> screen = cards("screens")[0];

    // The same list again, then one title changed, one window gone and one new.
    peer.sendJSON(MessageType::windows, windows);
    // The list becomes ids 1, 2, 3 (renamed), 4, 6, 7: index 4 held id 5, and id 6 moves up into
    // its place.
    windows.windows[2].title = "Renamed";
    windows.windows.erase(windows.windows.begin() + 4);
    windows.windows.push_back(window(7, "Window 7"));
    peer.sendJSON(MessageType::windows, windows);
    ASSERT_TRUE(settle([&] {
        const auto now = cards("windows");
        return now.size() == 6 && now[2]->shownTitle() == "Renamed" && now[5]->shownTitle() == "Window 7";
    }));
    idle();
    const auto after = cards("windows");
    // Places 0, 1 and 3 hold ids 1, 2 and 4, unchanged by either message.
    for (std::size_t index : {0u, 1u, 3u}) {
        EXPECT_EQ(after[index], before[index].data()) << index;
    }
    // Cards follow their window, not their place: id 6 went from place 5 to place 4 and kept its
    // card. The renamed window got a new card and its old one was deleted.
    EXPECT_EQ(after[4], before[5].data());
    EXPECT_TRUE(before[2].isNull());
    EXPECT_TRUE(before[4].isNull());
    EXPECT_EQ(cards("screens")[0], screen.data());
}

}  // namespace
}  // namespace Pravio
