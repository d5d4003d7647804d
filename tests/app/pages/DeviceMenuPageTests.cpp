#include <gtest/gtest.h>

#include <QAbstractItemView>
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
#include "shared/ui/PreviewCard.h"
#include "shared/ui/Theme.h"
#include "support/ui/Contrast.h"

namespace Pravio {
namespace {

using Testing::TestPeer;

// The page of a connected device, laid out as the menu window lays it out (568 points wide).
struct DeviceMenuPageTest : Testing::PagesFixture {
    TestPeer peer;
    std::shared_ptr<HostLink> link;
    std::unique_ptr<DeviceMenuPage> page;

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
        ASSERT_TRUE(settle([&] { return link->windows().size() == windows && !link->apps().empty(); }));
        page = std::make_unique<DeviceMenuPage>(viewer, DeviceMenuPage::Actions{});
        page->setFixedWidth(568);
        for (const Device& device : viewer->devices()) {
            if (device.link == link) {
                page->update(device);
            }
        }
        page->adjustSize();
        page->show();
        idle();
    }
    FitScrollArea* catalog() const { return page->findChild<FitScrollArea*>("linkPageScroll"); }
};

TEST_F(DeviceMenuPageTest, TheCatalogIsAsTallAsItsCardsUpToItsCap) {
    connected(1);
    ASSERT_NE(catalog(), nullptr);
    const int few = catalog()->height();
    EXPECT_EQ(few, catalog()->contentHeight(catalog()->width())) << "two rows of cards: no scrolling";
    EXPECT_LT(few, DeviceMenuPage::catalogHeightCap);

    Windows many;
    for (std::uint32_t i = 0; i < 12; ++i) {
        many.windows.push_back({20 + i, "More " + std::to_string(i), "editor", "Editor", 800, 600});
    }
    peer.sendJSON(MessageType::windows, many);
    ASSERT_TRUE(settle([&] { return catalog()->height() > few; })) << "the catalog grows with its content";
    ASSERT_TRUE(settle([&] { return catalog()->height() == DeviceMenuPage::catalogHeightCap; }));
    EXPECT_GT(catalog()->contentHeight(catalog()->width()), DeviceMenuPage::catalogHeightCap);
}

// A short list takes its own height; a long one scrolls. Either starts at its top, whatever offset
// the windows were scrolled to.
struct OpenAppTest : DeviceMenuPageTest, ::testing::WithParamInterface<std::size_t> {};

TEST_P(OpenAppTest, ShowsTheApplicationsFromTheTop) {
    const std::size_t applications = GetParam();
    connected(12, applications);
    auto* scroll = catalog();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_GT(scroll->verticalScrollBar()->value(), 0);
    auto* openApp = page->findChild<PreviewCard*>("openApp");
    ASSERT_NE(openApp, nullptr);
    QTest::mouseClick(openApp, Qt::LeftButton);
    ASSERT_TRUE(settle([&] {
        auto* search = page->findChild<QLineEdit*>("appSearch");
        return search && search->isVisible();
    }));
    idle();
    auto* search = page->findChild<QLineEdit*>("appSearch");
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
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (label->text() == box->accessibleName()) {
                title = label;
            }
        }
        ASSERT_NE(title, nullptr);
        const QRect titled(title->mapTo(row, QPoint(0, 0)), title->size());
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
        QWidget* list = box->view()->window();
        ASSERT_TRUE(test.settle([&] { return list->isVisible(); }));
        const QImage shown = list->grab().toImage();
        const QColor ground = Testing::commonestColour(shown, shown.rect());
        EXPECT_LT(ground.lightnessF(), 0.25) << ground.name().toStdString();
        EXPECT_GE(Testing::strongestContrast(shown, shown.rect()), 4.5);
        box->hidePopup();
    }
    Theme::setAppearanceOverride(std::nullopt);
}

TEST_F(DeviceMenuPageTest, PickerListsFollowASwitchToDarkAfterThePageWasMade) {
    Theme::setAppearanceOverride(Appearance::light);
    connected(0);
    Theme::setAppearanceOverride(Appearance::dark);
    expectDarkPickerLists(*this);
}

TEST_F(DeviceMenuPageTest, PickerListsOfAPageMadeInTheDarkAreDark) {
    Theme::setAppearanceOverride(Appearance::dark);
    connected(0);
    expectDarkPickerLists(*this);
}

}  // namespace
}  // namespace Pravio
