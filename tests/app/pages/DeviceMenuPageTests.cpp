/*
 * Builds the page of one device from what a test peer sends and measures what a user would meet:
 * heights, positions, colours in grabbed images and accessible names. Most tests begin with
 * connected(), which saves the host, gets the link welcomed, sends displays, windows and apps,
 * waits for them to arrive, and only then makes the page and hands it the device. Widgets are
 * looked up by object name, so renaming one in the page breaks the tests. The appearance override
 * is set on Theme and not on a page, so tests that use it clear it when they finish.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "PagesFixture.h"
#include "app/pages/DeviceMenuPage.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Windows.h"
#include "shared/ui/FitScrollArea.h"
#include "shared/ui/PeerText.h"
#include "shared/ui/PreviewCard.h"
#include "shared/ui/Theme.h"
#include "support/ui/Contrast.h"

namespace Pravio {
namespace {

using Testing::TestPeer;

// The page of a connected device, laid out as the menu window lays it out (568 points wide).
struct DeviceMenuPageTest : Testing::PagesFixture {
    // Members are destroyed in reverse order: the page goes first, then the link it shows, then
    // the peer at the other end.
    TestPeer peer;
    std::shared_ptr<HostLink> link;
    std::unique_ptr<DeviceMenuPage> page;

    // The applications always include Editor, to which the windows belong, so a count of 0 gives
    // the same list as 1.
    void connected(std::size_t windows, std::size_t applications = 1) {
        saveHost(peer);
        link = welcomed(peer, true);
        DisplayInfo display;
        display.id = 1;
        display.name = "Main";
        display.width = 1920;
        display.height = 1080;
        peer.sendJSON(MessageType::displays, Displays{{display}});
        Windows list;
        // Ids count up from 10, so twelve windows take 10 to 21.
        for (std::size_t i = 0; i < windows; ++i) {
            list.windows.push_back({static_cast<std::uint32_t>(10 + i), "Window " + std::to_string(i),
                                    "editor", "Editor", 800, 600});
        }
        peer.sendJSON(MessageType::windows, list);
        Apps apps;
        apps.apps.push_back({"editor", "Editor"});
        for (std::size_t i = 1; i < applications; ++i) {
            apps.apps.push_back({"tool" + std::to_string(i), "Tool " + std::to_string(i)});
        }
        peer.sendJSON(MessageType::apps, apps);
        // With no windows asked for, the first condition holds from the start. The list of apps is
        // sent last and is never empty, so it is what shows that the messages have come through.
        ASSERT_TRUE(settle([&] { return link->windows().size() == windows && !link->apps().empty(); }));
        page = std::make_unique<DeviceMenuPage>(viewer, DeviceMenuPage::Actions{});
        page->setFixedWidth(568);
        // The page shows nothing of a device until update() is called. The device is found by its
        // link, since that is what this connection is known by here.
        for (const Device& device : viewer->devices()) {
            if (device.link == link) {
                page->update(device);
            }
        }
        // The width is fixed before this, so the height is worked out for 568 points.
        page->adjustSize();
        page->show();
        idle();
    }
    // Null when the page has no such area, so tests assert on it before using it.
    FitScrollArea* catalog() const { return page->findChild<FitScrollArea*>("linkPageScroll"); }
};

TEST_F(DeviceMenuPageTest, TheCatalogIsAsTallAsItsCardsUpToItsCap) {
    connected(1);
    ASSERT_NE(catalog(), nullptr);
    const int few = catalog()->height();
    // The height is compared with what the content needs at the catalog's own width, because the
    // width decides how the cards wrap into rows.
    EXPECT_EQ(few, catalog()->contentHeight(catalog()->width())) << "two rows of cards: no scrolling";
    EXPECT_LT(few, DeviceMenuPage::catalogHeightCap);

    Windows many;
    // These twelve windows replace the single one in the link's list.
    for (std::uint32_t i = 0; i < 12; ++i) {
        many.windows.push_back({20 + i, "More " + std::to_string(i), "editor", "Editor", 800, 600});
    }
    peer.sendJSON(MessageType::windows, many);
    ASSERT_TRUE(settle([&] { return catalog()->height() > few; })) << "the catalog grows with its content";
    // Growing and reaching the cap are waited for separately, so a failure tells a catalog that
    // never grew from one that stopped at the wrong height.
    ASSERT_TRUE(settle([&] { return catalog()->height() == DeviceMenuPage::catalogHeightCap; }));
    // The content needs more than the cap, so the height above was really cut and didn't just
    // happen to fit.
    EXPECT_GT(catalog()->contentHeight(catalog()->width()), DeviceMenuPage::catalogHeightCap);
}

// A short list takes its own height; a long one scrolls. Either starts at its top, whatever offset
// the windows were scrolled to.
struct OpenAppTest : DeviceMenuPageTest, ::testing::WithParamInterface<std::size_t> {};

TEST_P(OpenAppTest, ShowsTheApplicationsFromTheTop) {
    const std::size_t applications = GetParam();
    // Twelve windows overflow the cap, as the test above shows, so there is something to scroll.
    connected(12, applications);
    auto* scroll = catalog();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // Without a real offset here, finding the bar at 0 at the end would prove nothing.
    ASSERT_GT(scroll->verticalScrollBar()->value(), 0);
    auto* openApp = page->findChild<PreviewCard*>("openApp");
    ASSERT_NE(openApp, nullptr);
    QTest::mouseClick(openApp, Qt::LeftButton);
    // The field is looked up again on each try, because it may not exist until the list of
    // applications has opened.
    ASSERT_TRUE(settle([&] {
        auto* search = page->findChild<QLineEdit*>("appSearch");
        return search && search->isVisible();
    }));
    idle();
    auto* search = page->findChild<QLineEdit*>("appSearch");
    // Mapped into the viewport, so a field that is scrolled partly out of view fails even though
    // Qt calls it visible.
    const QRect inView(search->mapTo(scroll->viewport(), QPoint(0, 0)), search->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inView))
        << "the search field at " << inView.y() << " in a view " << scroll->viewport()->height() << " high";
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    if (applications == 1) {
        EXPECT_LT(scroll->height(), DeviceMenuPage::catalogHeightCap)
            << "the short page takes its own height";
    } else {
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the long page scrolls";
    }
}

// 1 gives Editor alone, which fits; 40 gives Editor and Tool 1 to Tool 39, which must scroll.
INSTANTIATE_TEST_SUITE_P(DeviceMenuPage, OpenAppTest, ::testing::Values(1, 40));

TEST_F(DeviceMenuPageTest, ResolutionAndFrameRatePickersAre150WideWithTheirTitles) {
    connected(0);
    auto* row = page->findChild<QWidget*>("streamSettings");
    ASSERT_NE(row, nullptr);
    for (const char* name : {"resolution", "frameRate"}) {
        SCOPED_TRACE(name);
        auto* box = page->findChild<QComboBox*>(name);
        ASSERT_NE(box, nullptr);
        // The picker spans from its title's left edge to its menu's right edge.
        const QRect menu(box->mapTo(row, QPoint(0, 0)), box->size());
        QLabel* title = nullptr;
        // The title is found by the words it shows, which must equal the picker's accessible name.
        // If the two drift apart, title stays null and the assertion below fails.
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (label->text() == box->accessibleName()) {
                title = label;
            }
        }
        ASSERT_NE(title, nullptr);
        const QRect titled(title->mapTo(row, QPoint(0, 0)), title->size());
        // QRect::right() is the last column inside the rectangle, hence the 1: from a left edge at
        // 10, a width of 150 ends at 159, and 159 - 10 + 1 is 150.
        EXPECT_EQ(menu.right() - titled.left() + 1, DeviceMenuPage::pickerWidth);
        EXPECT_GE(title->width(), title->sizeHint().width()) << "the title shows whole";
        EXPECT_GE(box->width(), box->minimumSizeHint().width()) << "the menu shows its choice";
        EXPECT_TRUE(QRect(QPoint(0, 0), page->size())
                        .contains(QRect(box->mapTo(page.get(), QPoint(0, 0)), box->size())));
    }
}

// A picker's list is a window of its own: it follows the dark appearance whether the page was
// made before the switch or after it, and its choices read on it.
void expectDarkPickerLists(DeviceMenuPageTest& test) {
    for (const char* name : {"priority", "resolution", "frameRate"}) {
        SCOPED_TRACE(name);
        auto* box = test.page->findChild<QComboBox*>(name);
        ASSERT_NE(box, nullptr);
        box->showPopup();
        // The view's window and not the view itself, so that the frame around the list is in the
        // picture too.
        QWidget* list = box->view()->window();
        ASSERT_TRUE(test.settle([&] { return list->isVisible(); }));
        const QImage shown = list->grab().toImage();
        // The ground fills more of the list than its text does, so the most frequent colour stands
        // for it.
        const QColor ground = Testing::commonestColour(shown, shown.rect());
        EXPECT_LT(ground.lightnessF(), 0.25) << ground.name().toStdString();
        // 4.5:1 is the contrast that WCAG asks of normal text.
        EXPECT_GE(Testing::strongestContrast(shown, shown.rect()), 4.5);
        box->hidePopup();
    }
    // Clears the override for both tests that call this, so later tests don't inherit the dark
    // appearance.
    Theme::setAppearanceOverride(std::nullopt);
}

TEST_F(DeviceMenuPageTest, PickerListsFollowASwitchToDarkAfterThePageWasMade) {
    // Set explicitly, so the page starts out light whatever the desktop uses and the switch below
    // is a real change.
    Theme::setAppearanceOverride(Appearance::light);
    connected(0);
    Theme::setAppearanceOverride(Appearance::dark);
    expectDarkPickerLists(*this);
}

TEST_F(DeviceMenuPageTest, PickerListsOfAPageMadeInTheDarkAreDark) {
    // Set before connected(), which makes the page, so the page never sees a light appearance.
    Theme::setAppearanceOverride(Appearance::dark);
    connected(0);
    expectDarkPickerLists(*this);
}

// On Linux Qt names a picker by its choice; a screen reader reads its title from the label that
// labels it (AT-SPI's labelled-by relation), as it would "Priority: Balanced".
TEST_F(DeviceMenuPageTest, PickersTakeTheirAccessibleNameFromTheTitleThatLabelsThem) {
    connected(0);
    const struct {
        const char* name;
        const char* title;
    } pickers[] = {{"priority", "Priority"}, {"resolution", "Resolution"}, {"frameRate", "Frame Rate"}};
    for (const auto& picker : pickers) {
        SCOPED_TRACE(picker.title);
        auto* box = page->findChild<QComboBox*>(picker.name);
        ASSERT_NE(box, nullptr);
        QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->text(QAccessible::Name), box->currentText());
        // The relation is followed both ways: from the picker to its one label, and from that
        // label back to this same picker. A label tied to the wrong picker would pass the first
        // step if its text matched, but not the second.
        const auto labels = combo->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels.front().first->text(QAccessible::Name), picker.title);
        const auto labelled = labels.front().first->relations(QAccessible::Labelled);
        ASSERT_EQ(labelled.size(), 1);
        EXPECT_EQ(labelled.front().first->object(), box);
    }
}

// An open picker's list lies over the window in a window of its own: its edge stands out from
// the list and from the window behind (3:1, as a control's boundary must), in both appearances.
TEST_F(DeviceMenuPageTest, ReadablePickerListsHaveAnEdgeThatStandsOut) {
    connected(0);
    // The page is made once and switched while it lives, so the edge has to be drawn anew for each
    // appearance.
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        Theme::setAppearanceOverride(appearance);
        for (const char* name : {"priority", "resolution", "frameRate"}) {
            SCOPED_TRACE(name);
            auto* box = page->findChild<QComboBox*>(name);
            ASSERT_NE(box, nullptr);
            box->showPopup();
            QWidget* list = box->view()->window();
            ASSERT_TRUE(settle([&] { return list->isVisible(); }));
            idle();
            const QImage shown = list->grab().toImage();
            // Four pixels are left out on each side so that the edge doesn't count toward the
            // ground it is compared with.
            const QColor ground = Testing::commonestColour(shown, shown.rect().adjusted(4, 4, -4, -4));
            // The middle of each side, on the outermost pixel: columns run from 0 to width - 1,
            // and rows likewise. One missing side is enough to fail.
            for (const QPoint edge :
                 {QPoint(0, shown.height() / 2), QPoint(shown.width() - 1, shown.height() / 2),
                  QPoint(shown.width() / 2, 0), QPoint(shown.width() / 2, shown.height() - 1)}) {
                const QColor seen = shown.pixelColor(edge);
                EXPECT_GE(Theme::contrast(seen, ground), 3.0) << edge.x() << "," << edge.y();
                // The theme's background stands in for the window behind, which is not part of the
                // grabbed picture.
                EXPECT_GE(Theme::contrast(seen, Theme::background()), 3.0) << edge.x() << "," << edge.y();
            }
            box->hidePopup();
        }
    }
    Theme::setAppearanceOverride(std::nullopt);
}

// The header of a device whose name is too long for it: cut to one line, whole on hover and in
// the accessible name, its buttons still inside the page.
TEST_F(DeviceMenuPageTest, LongNameInTheHeaderIsCutAndWholeOnHover) {
    const QString name = "The Very Long Named Workstation In The Upstairs Study Room";
    // This device is only saved and never connected, so the page is built here without connected()
    // and shows a device with no link.
    viewer->saveHost({"AWAY000000000000", name.toStdString(), "AAAA", "linux"});
    page = std::make_unique<DeviceMenuPage>(viewer, DeviceMenuPage::Actions{});
    page->setFixedWidth(568);
    page->update(viewer->devices().front());
    page->adjustSize();
    page->show();
    idle();
    auto* title = page->findChild<QLabel*>("deviceTitle");
    ASSERT_NE(title, nullptr);
    // U+2026 is the ellipsis, which shows that the text itself was shortened and not merely
    // clipped by the label.
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    // The shortened text must also fit, or the ellipsis would be cut off in turn.
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width());
    EXPECT_EQ(title->toolTip(), PeerText::toolTip(name));
    EXPECT_EQ(page->accessibleName(), name);
    auto* forget = page->findChild<QWidget*>("forget");
    ASSERT_NE(forget, nullptr);
    EXPECT_TRUE(forget->isVisible());
    // The button's last column is mapped into the page, where the last one is 567 at a width of
    // 568. A title that took too much room would push the button past it.
    EXPECT_LE(forget->mapTo(page.get(), QPoint(forget->width() - 1, 0)).x(), page->width() - 1);
}

}  // namespace
}  // namespace Pravio
