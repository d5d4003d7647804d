/*
 * Exercises the way from choosing a device to its streams: the chooser's cards, the search sheet,
 * the device's own page and the hooks that open and close stream windows. Tests put saved hosts
 * and found services into the viewer, make the page, then pick a device or type an address. Where
 * a peer takes part, it accepts, waits for the greeting, then sends its welcome and after that its
 * catalogs. The hooks record calls instead of opening windows. Address parsing and card sizes are
 * checked as plain functions, while the tests of long names and scrolling measure widgets after
 * the layout has settled.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <map>

#include "PagesFixture.h"
#include "app/pages/DeviceCard.h"
#include "app/pages/DeviceChooser.h"
#include "app/pages/DeviceMenuPage.h"
#include "app/pages/DeviceRow.h"
#include "app/pages/OthersPage.h"
#include "app/pages/SearchCard.h"
#include "app/pages/SearchSheet.h"
#include "shared/base/Defaults.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Windows.h"
#include "shared/ui/PeerText.h"
#include "viewing/Found.h"

namespace Pravio {
namespace {

using Testing::TestPeer;

// The hooks given to the page capture this fixture and write to opened and closedAll. The page is
// declared last, so it is destroyed before those lists.
struct OthersPageTest : Testing::PagesFixture {
    struct Opened {
        std::string key;
        Source source;
        std::string title;
    };
    std::vector<Opened> opened;
    std::vector<std::string> closedAll;
    std::unique_ptr<OthersPage> page;

    // The peer as the discovery would find it on loopback.
    Found findPeer(const TestPeer& peer) {
        Found found = Found::ofAddress("127.0.0.1", peer.port());
        // The map key and the key inside the Found must agree. The host ID is what ties this
        // service to the host saved for the same peer, so the viewer lists one device and not two.
        found.key = "Test Host service";
        found.hostID = peer.hostID();
        viewer->applyFound({{found.key, found}});
        return found;
    }

    void makePage() {
        OthersPage::WindowHooks windows;
        // The link's key tells which device a stream belongs to. The size is dropped, as these
        // tests don't look at it.
        windows.open = [this](const std::shared_ptr<HostLink>& link, const Source& source,
                              const std::string& title, double, double) {
            opened.push_back({link->key(), source, title});
        };
        windows.closeAll = [this](const std::shared_ptr<HostLink>& link) {
            closedAll.push_back(link->key());
        };
        page = std::make_unique<OthersPage>(viewer, windows);
        page->resize(440, 600);
        page->show();
    }

    static DisplayInfo oneDisplay() {
        DisplayInfo d;
        d.id = 3;
        d.name = "Main";
        d.width = 1280;
        d.height = 800;
        return d;
    }
};

TEST(SearchAddress, SplitsAtColonsWithTheDefaultPort) {
    struct Case {
        std::string text;
        std::optional<SearchSheet::Address> want;
    };
    // The text is split at colons and empty pieces are dropped: ":5000" leaves one piece, which
    // becomes the host, and "a:1:2" uses the first two. No pieces at all give no address. A port
    // that isn't plain digits or is above 65535, like "+5" or 70000, falls back to the default.
    // Spaces are not trimmed.
    const Case cases[] = {
        {"box", SearchSheet::Address{"box", 47820}},
        {"box:5000", SearchSheet::Address{"box", 5000}},
        {"box:", SearchSheet::Address{"box", 47820}},
        {"box:abc", SearchSheet::Address{"box", 47820}},
        {"box:70000", SearchSheet::Address{"box", 47820}},
        {":5000", SearchSheet::Address{"5000", 47820}},
        {"a:1:2", SearchSheet::Address{"a", 1}},
        {":::", std::nullopt},
        {"", std::nullopt},
        {"  ", SearchSheet::Address{"  ", 47820}},
        {"box:+5", SearchSheet::Address{"box", 47820}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchSheet::parseAddress(c.text), c.want) << c.text;
    }
}

// The sheet lists what the network shows that the chooser doesn't: saved hosts stay in the chooser.
TEST(SearchSheetList, OnlyFoundHostsThatAreNotSaved) {
    // The address is from a range reserved for documentation. Nothing connects here; the test just
    // needs a filled value.
    const Found found = Found::ofAddress("192.0.2.9", 47820);
    const SavedHost saved{"HOST000000000000", "Attic", "AAAA", "linux"};
    // The four combinations of found and saved. Each one is put into a list of a single device, so
    // the result is either one entry or none.
    const struct {
        const char* name;
        std::optional<Found> found;
        std::optional<SavedHost> saved;
        bool listed;
    } cases[] = {
        {"found only", found, std::nullopt, true},
        {"found and saved", found, saved, false},
        {"saved, not found", std::nullopt, saved, false},
        {"neither", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        device.id = c.name;
        device.found = c.found;
        device.saved = c.saved;
        EXPECT_EQ(SearchSheet::listed({device}).size(), c.listed ? 1u : 0u);
    }
}

TEST(DeviceChooserLayout, CardSizesFollowTheDeviceCount) {
    Testing::ensureApplication();
    struct Case {
        std::size_t count;
        bool compact;
        double card, search;
        int columns, minimumWidth;
    };
    // The search card is large only while there are no devices, 200 or 150 high, and 64 otherwise.
    // Device cards shrink as the count grows: 250, 176, then 92 in the normal layout. A minimum
    // width above 0 lets the columns adapt, and 0 fixes their count, so two devices in compact
    // form always get two columns.
    const Case cases[] = {
        {0, false, 250, 200, 1, 0},  {0, true, 190, 150, 1, 0}, {1, false, 250, 64, 1, 0},
        {2, false, 176, 64, 1, 300}, {2, true, 150, 64, 2, 0},  {3, false, 92, 64, 1, 340},
        {5, true, 78, 64, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceChooser::cardHeight(c.count, c.compact), c.card) << c.count << c.compact;
        EXPECT_EQ(DeviceChooser::searchHeight(c.count, c.compact), c.search) << c.count << c.compact;
        EXPECT_EQ(DeviceChooser::columns(c.count, c.compact).count, c.columns) << c.count << c.compact;
        EXPECT_EQ(DeviceChooser::columns(c.count, c.compact).minimumWidth, c.minimumWidth) << c.count;
    }
    Device device;
    device.id = "x";
    device.name = "<b>Zed</b>";
    // 140 is the lowest height that counts as tall.
    EXPECT_TRUE(DeviceCard(device, 140).isTall());
    EXPECT_FALSE(DeviceCard(device, 139).isTall());
    // The name's size follows the card's height, so a lower card gets smaller text.
    EXPECT_EQ(DeviceCard(device, 250).nameSize(), 24);
    EXPECT_EQ(DeviceCard(device, 190).nameSize(), 19);
    EXPECT_EQ(DeviceCard(device, 92).accessibleName(), "<b>Zed</b>");
    // Without devices there is no grid at all, just the large search card.
    DeviceChooser empty({}, false, nullptr, nullptr);
    EXPECT_FALSE(empty.grid());
    EXPECT_TRUE(empty.searchCard()->isLarge());
    EXPECT_EQ(empty.searchCard()->objectName(), "searchDevices");
    // A device row shows the name as it is, on one line.
    device.name = "Line\nbreak <i>x</i>";
    DeviceRow row(device, false);
    // The line break becomes a space, while the markup stays as literal text.
    EXPECT_EQ(row.shownName(), "Line break <i>x</i>");
    EXPECT_EQ(row.status(), DeviceStatus::unpaired);
}

TEST_F(OthersPageTest, TypedAddressKeepsItsPageThroughTheWelcome) {
    TestPeer peer;
    makePage();
    page->setSearching(true);
    ASSERT_TRUE(page->searchSheet());
    QLineEdit* address = page->searchSheet()->addressField();
    Testing::typeInto(address, QString("127.0.0.1:%1").arg(peer.port()));
    Testing::pressReturn(address);
    // Until the host says who it is, the device goes by its host and port; the selection must hold
    // exactly this text.
    const std::string key = "127.0.0.1:" + std::to_string(peer.port());
    EXPECT_FALSE(page->searching());
    EXPECT_EQ(page->selected(), key);
    idle();
    ASSERT_TRUE(page->devicePage());
    // The peer hasn't accepted yet, so the page can show nothing but the connecting state.
    EXPECT_EQ(page->devicePage()->body(), DeviceMenuPage::Body::connecting);

    // The welcome brings the host ID: the page follows its device and shows the code entry.
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    // The false here leads to the code entry; the tests that pass true go straight on to the
    // catalogs.
    peer.sendJSON(MessageType::welcome, peer.welcome(false));
    ASSERT_TRUE(settle(
        [&] { return page->devicePage() && page->devicePage()->body() == DeviceMenuPage::Body::pairing; }));
    // The selection has moved from the typed address to the host ID. Had it stayed on the old key,
    // the page would no longer match a device.
    EXPECT_EQ(page->selected(), peer.hostID());
    EXPECT_TRUE(page->devicePage()->findChild<QLineEdit*>("pairingCode"));
    // Typing survives the viewer's changes.
    QLineEdit* code = page->devicePage()->findChild<QLineEdit*>("pairingCode");
    Testing::typeInto(code, "12");
    viewer->announceChange();
    idle();
    // The same pointer proves that the field was kept. A rebuilt page would have a new, empty
    // field and lose the half-typed code.
    EXPECT_EQ(page->devicePage()->findChild<QLineEdit*>("pairingCode"), code);
    EXPECT_EQ(code->text(), "12");
}

TEST_F(OthersPageTest, PickingAFoundHostConnectsAndOpensItsOnlyScreen) {
    TestPeer peer;
    saveHost(peer);
    const Found found = findPeer(peer);
    makePage();
    const auto devices = viewer->devices();
    // Saved and found merge into one device, joined by the host ID.
    ASSERT_EQ(devices.size(), 1u);
    page->pickDevice(devices[0]);
    EXPECT_EQ(page->selected(), peer.hostID());
    // The pick is remembered as opening until the catalog shows what there is to open. The wait
    // below ends once the lone display has arrived.
    EXPECT_EQ(page->opening(), peer.hostID());
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    peer.sendJSON(MessageType::welcome, peer.welcome(true));
    peer.sendJSON(MessageType::displays, Displays{{oneDisplay()}});
    ASSERT_TRUE(settle([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0].key, found.key);
    EXPECT_EQ(opened[0].source, Source::ofDisplay(3));
    // A lone screen's stream carries the device's name, not "Main", the name of the screen.
    EXPECT_EQ(opened[0].title, "Test Host");
    // Opening the stream clears both the selection and the pending pick, so the chooser is back.
    EXPECT_FALSE(page->selected());
    EXPECT_FALSE(page->opening());

    // Picked again while connected with one screen alone: opened again, no page.
    page->pickDevice(viewer->devices()[0]);
    // No wait is needed this time: the link already knows its one screen, so the pick opens it at
    // once.
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_FALSE(page->selected());

    // With a window as well, the pick shows the device page with the settings.
    Windows windows;
    windows.windows.push_back({5, "Notes", "editor", "Editor", 800, 600});
    peer.sendJSON(MessageType::windows, windows);
    // The pick decides by what the link holds at that moment, so the window has to arrive first.
    ASSERT_TRUE(settle([&] { return !viewer->links().begin()->second->windows().empty(); }));
    page->pickDevice(viewer->devices()[0]);
    idle();
    ASSERT_TRUE(page->devicePage());
    EXPECT_EQ(page->devicePage()->body(), DeviceMenuPage::Body::connected);
    auto* resolution = page->devicePage()->findChild<QComboBox*>("resolution");
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->currentText(), "Auto");
    // Qt emits activated for a choice by the user, not when code sets the index, so the test emits
    // the signal itself.
    resolution->activated(resolution->findText("1080p"));
    EXPECT_EQ(viewer->prefs().picture, 1080);

    // Forget closes its stream windows first and returns to the chooser.
    page->forget(viewer->devices()[0], *viewer->devices()[0].saved);
    // Checked without a wait: forget calls the hook before it returns.
    EXPECT_EQ(closedAll, (std::vector<std::string>{found.key}));
    EXPECT_FALSE(page->selected());
    EXPECT_TRUE(viewer->saved().empty());
}

// Disconnect on the device page closes the device's stream windows along with its link.
TEST_F(OthersPageTest, DisconnectClosesTheDevicesStreamWindows) {
    TestPeer peer;
    saveHost(peer);
    const Found found = findPeer(peer);
    makePage();
    page->pickDevice(viewer->devices()[0]);
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    peer.sendJSON(MessageType::welcome, peer.welcome(true));
    peer.sendJSON(MessageType::displays, Displays{{oneDisplay()}});
    // The extra window is what makes the second pick show the device page. With one screen alone,
    // it would open the stream and there would be no button to press.
    Windows windows;
    windows.windows.push_back({5, "Notes", "editor", "Editor", 800, 600});
    peer.sendJSON(MessageType::windows, windows);
    ASSERT_TRUE(settle(
        [&] { return !viewer->links().empty() && !viewer->links().begin()->second->windows().empty(); }));
    page->pickDevice(viewer->devices()[0]);
    idle();
    ASSERT_TRUE(page->devicePage());
    auto* disconnect = page->devicePage()->findChild<QAbstractButton*>("disconnect");
    ASSERT_TRUE(disconnect);
    ASSERT_TRUE(disconnect->isVisibleTo(page->devicePage()));
    // Nothing before the click may have closed windows, or the check after it would prove nothing.
    EXPECT_TRUE(closedAll.empty());
    disconnect->click();
    EXPECT_EQ(closedAll, (std::vector<std::string>{found.key}));
    // The hook runs within the click, but the link takes some turns of the event loop to end,
    // hence the wait.
    EXPECT_TRUE(settle([&] { return !viewer->devices()[0].isLinked(); }));
}

TEST_F(OthersPageTest, PairedHostAwayShowsTipsAndStartsNothing) {
    // The host is saved but never found on the network, so there is nowhere to connect to: the
    // page offers tips and no connect button.
    viewer->saveHost({"AWAY000000000000", "Attic", "AAAA", "linux"});
    makePage();
    page->pickDevice(viewer->devices()[0]);
    idle();
    EXPECT_TRUE(viewer->links().empty());
    EXPECT_FALSE(page->opening());
    ASSERT_TRUE(page->devicePage());
    EXPECT_TRUE(page->devicePage()->findChild<QWidget*>("tips"));
    EXPECT_FALSE(page->devicePage()->findChild<QWidget*>("connect"));
}

}  // namespace
}  // namespace Pravio

namespace Pravio {
namespace {

TEST_F(OthersPageTest, ClosedGetAppCardStaysClosed) {
    // Both pages use this file, the second through a Defaults of its own, so the closed state can
    // reach it only by way of the disk.
    auto stored = std::make_shared<Defaults>(scratch.path() / "menu.json");
    auto first = std::make_unique<OthersPage>(viewer, OthersPage::WindowHooks{}, stored);
    ASSERT_TRUE(first->findChild<QWidget*>("getAppCard"));
    auto* close = first->findChild<QAbstractButton*>("hideGetApp");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), "Close");
    close->click();
    idle();
    // The card is looked up again after idle, once the page has dealt with the click.
    EXPECT_FALSE(first->findChild<QWidget*>("getAppCard"));
    EXPECT_EQ(stored->boolean("banner.getApp.hidden"), true);
    // What the next run reads is on the disk once the write has landed.
    stored->flush();
    OthersPage again(viewer, OthersPage::WindowHooks{},
                     std::make_shared<Defaults>(scratch.path() / "menu.json"));
    EXPECT_FALSE(again.findChild<QWidget*>("getAppCard"));
}

}  // namespace
}  // namespace Pravio

namespace Pravio {
namespace {

const std::string longName = "The Very Long Named Workstation In The Upstairs Study Room";

// Devices found on the network under these names, in this order.
void findDevices(Viewer& viewer, const std::vector<std::string>& names) {
    std::map<std::string, Found> services;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The addresses count up from 10 in the order of the names. The key doubles as the name
        // the cards show, and the map sorts the services by it.
        Found found = Found::ofAddress("192.0.2." + std::to_string(10 + i), 47820);
        found.key = names[i];
        services.emplace(found.key, found);
    }
    viewer.applyFound(services);
}

// The widgets of a class under `root` (classes without a meta-object of their own are told apart
// by their object name and type, not by qobject_cast).
template <class Widget>
std::vector<Widget*> widgetsNamed(const QWidget& root, const char* name) {
    std::vector<Widget*> found;
    for (QWidget* widget : root.findChildren<QWidget*>(name)) {
        if (auto* typed = dynamic_cast<Widget*>(widget)) {
            found.push_back(typed);
        }
    }
    // The position is relative to the parent, so this is top to bottom for widgets that share one.
    // Widgets at the same height come in no fixed order.
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    return found;
}

// The ancestor must really be a parent of the widget, directly or further up, as mapTo requires.
// The right edge of a QRect is its last pixel, x + width − 1.
QRect placeIn(const QWidget& widget, const QWidget& ancestor) {
    return QRect(widget.mapTo(&ancestor, QPoint(0, 0)), widget.size());
}

// A name too long for its row is cut to one line there, and the sheet keeps its width: its
// content never wider than its view, its buttons inside it.
TEST_F(OthersPageTest, LongNamesKeepTheSearchSheetAtItsWidth) {
    findDevices(*viewer, {longName, "Attic"});
    SearchSheet sheet(viewer, {}, {});
    sheet.show();
    idle();
    auto* scroll = sheet.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // Content no wider than the view means that the long name hasn't stretched the sheet sideways.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    const QRect whole(QPoint(0, 0), sheet.size());
    for (const char* name : {"searchDone", "connectAddress", "address"}) {
        auto* widget = sheet.findChild<QWidget*>(name);
        ASSERT_TRUE(widget) << name;
        EXPECT_LE(placeIn(*widget, sheet).right(), whole.right()) << name;
    }
    // Without this flag the test would also pass if no row had the long name.
    bool seen = false;
    for (auto* row : widgetsNamed<DeviceRow>(sheet, "deviceRow")) {
        EXPECT_TRUE(whole.contains(placeIn(*row, sheet))) << row->shownName().toStdString();
        if (row->shownName() == QString::fromStdString(longName)) {
            seen = true;
            auto* label = row->findChild<QLabel*>("deviceName");
            ASSERT_TRUE(label);
            // The label holds the shortened text itself, ending in an ellipsis, and the next check
            // measures that this text fits the label.
            EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        }
    }
    EXPECT_TRUE(seen);
}

// However many cards the chooser shows, a long name stays inside its card, cut there when it does
// not fit; the whole name is the card's accessible name and shows on hover.
TEST_F(OthersPageTest, LongNamesAreCutInTheirCardsAndWholeInTheAccessibleNameAndOnHover) {
    const std::vector<std::string> names = {longName, "Attic", "Den", "Kitchen", "Study"};
    for (const std::size_t count : {1U, 2U, 5U}) {
        SCOPED_TRACE(count);
        // Each round takes the first names of the list, so the long one is in all three.
        findDevices(*viewer, std::vector<std::string>(names.begin(), names.begin() + count));
        makePage();
        page->setFixedWidth(568);
        idle();
        const auto cards = widgetsNamed<DeviceCard>(*page, "deviceCard");
        ASSERT_EQ(cards.size(), count);
        for (const DeviceCard* card : cards) {
            // The page's last pixel is at width − 1, which is what the card's right edge is
            // compared with.
            EXPECT_LE(placeIn(*card, *page).right(), page->width() - 1);
            if (card->accessibleName() == QString::fromStdString(longName)) {
                // A single card is wide enough for the name once it has shrunk; beside others it is cut.
                if (count > 1) {
                    // The tooltip is there just for names that were cut; the short names below
                    // must have none.
                    EXPECT_EQ(card->toolTip(), PeerText::toolTip(QString::fromStdString(longName)));
                }
            } else {
                EXPECT_TRUE(card->toolTip().isEmpty()) << card->accessibleName().toStdString();
            }
        }
        // The old page goes before the next round changes the viewer's devices, so it never has to
        // follow that change.
        page.reset();
    }
}

// An object without an accessible interface gives a state with no flags set, so a flag found true
// also proves that the interface exists.
QAccessible::State stateOf(QObject* object) {
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(object);
    return found ? found->state() : QAccessible::State();
}

// Rows scrolled out of their list's view are found by their accessible name but are off screen
// (not "showing" on AT-SPI), with what they hold; scrolled back in, they are on screen again.
TEST_F(OthersPageTest, AccessibleNamesOfRowsScrolledOutOfViewAreOffScreen) {
    std::vector<std::string> names;
    // Nine rows are more than the page's height can hold, and single digits keep the sorted order
    // equal to the counted one: "Device 10" would sort before "Device 2".
    for (int i = 1; i <= 9; ++i) {
        names.push_back("Device " + std::to_string(i));
    }
    findDevices(*viewer, names);
    makePage();
    page->setFixedWidth(568);
    idle();
    auto* scroll = page->findChild<QScrollArea*>("chooserScroll");
    ASSERT_TRUE(scroll);
    const auto cards = widgetsNamed<DeviceCard>(*page, "deviceCard");
    ASSERT_EQ(cards.size(), names.size());
    DeviceCard* first = cards.front();
    DeviceCard* last = cards.back();
    // If the list had no room to scroll, first and last would both be on screen and the checks
    // below would mean nothing.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the list scrolls";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(last)->text(QAccessible::Name), "Device 9");
    EXPECT_FALSE(stateOf(first).offscreen);
    EXPECT_TRUE(stateOf(last).offscreen);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    idle();
    EXPECT_TRUE(stateOf(first).offscreen);
    EXPECT_FALSE(stateOf(last).offscreen);

    // In the search sheet the rows, their names and the buttons below them.
    SearchSheet sheet(viewer, {}, {});
    sheet.show();
    idle();
    auto* sheetScroll = sheet.findChild<QScrollArea*>();
    ASSERT_TRUE(sheetScroll);
    ASSERT_GT(sheetScroll->verticalScrollBar()->maximum(), 0) << "the sheet scrolls";
    auto* done = sheet.findChild<QWidget*>("searchDone");
    ASSERT_TRUE(done);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(done)->text(QAccessible::Name), "Done");
    EXPECT_TRUE(stateOf(done).offscreen);
    // The title is found by its text. It sits at the top of the scrolled content, opposite the
    // Done button at the bottom, so the two swap states when the sheet scrolls.
    QLabel* title = nullptr;
    for (auto* label : sheet.findChildren<QLabel*>()) {
        if (label->text() == "Search Devices") {
            title = label;
        }
    }
    ASSERT_TRUE(title);
    EXPECT_FALSE(stateOf(title).offscreen);
    sheetScroll->verticalScrollBar()->setValue(sheetScroll->verticalScrollBar()->maximum());
    idle();
    EXPECT_FALSE(stateOf(done).offscreen);
    EXPECT_TRUE(stateOf(title).offscreen);
    const auto rows = widgetsNamed<DeviceRow>(sheet, "deviceRow");
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(stateOf(rows.front()).offscreen);
    // The label must report the state too, as assistive tools can reach it without going through
    // its row.
    EXPECT_TRUE(stateOf(rows.front()->findChild<QLabel*>("deviceName")).offscreen) << "and what it holds";
    // Hidden is not the same: a hidden row is invisible, as Qt says.
    rows.front()->hide();
    EXPECT_TRUE(stateOf(rows.front()).invisible);
}

}  // namespace
}  // namespace Pravio
