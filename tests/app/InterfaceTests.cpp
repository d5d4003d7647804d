/*
 * Checks the small parts of the interface on Qt's offscreen platform: the tray glyph, its state
 * and ink, the intro panel, tooltips and the device arrow. Most tests draw a widget or image and
 * judge its pixels, so they hold whatever way the drawing is done. The appearance override is
 * shared by the whole process, so each test that sets it clears it at its end.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QToolTip>

#include "app/MenuBarGlyph.h"
#include "app/MenuBarIntro.h"
#include "app/TrayInk.h"
#include "app/TrayItem.h"
#include "app/pages/DeviceArrow.h"
#include "shared/base/Defaults.h"
#include "shared/ui/Theme.h"
#include "support/ScratchDirectory.h"
#include "support/app/TestApplication.h"
#include "support/ui/Contrast.h"
#include "support/ui/QtTestApplication.h"

namespace Pravio {
namespace {

class InterfaceTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, since Qt widgets and tooltips need an
    // application object to exist.
    static void SetUpTestSuite() { Testing::qtTestApplication("pravio_app_tests", "offscreen", true); }
};

// The design's points (y up from the lower-left corner of the 18 x 15 box) in a 4x image.
int alphaAt(const QImage& image, double x, double y) {
    // The glyph's box is centred in a square of 22 points, so an 88 pixel image has 4 pixels to a
    // point. With a box 18 points wide the left margin is 2, and the design's x of 10 falls in
    // pixel column (2 + 10) * 4 = 48. The row is counted from the box's height downwards, because
    // image rows run the other way from the design's y.
    const double scale = image.width() / 22.0;
    const double left = (22 - MenuBarGlyph::width) / 2;
    const double top = (22 - MenuBarGlyph::height) / 2;
    return qAlpha(image.pixel(int((left + x) * scale), int((top + MenuBarGlyph::height - y) * scale)));
}

TEST_F(InterfaceTest, GlyphsDifferOnlyInTheBackScreensAlpha) {
    const QImage idle = MenuBarGlyph::image(false, Qt::black, 88);
    const QImage active = MenuBarGlyph::image(true, Qt::black, 88);
    // One point for each region of the glyph. Only the back screen's own area changes, from 140
    // when idle to 255 when active; gaps and cut-outs stay clear in both.
    const struct {
        const char* where;
        double x, y;
        int idle, active;
    } points[] = {
        {"back screen only", 16, 13, 140, 255},
        {"gap inside the back screen", 13.7, 9, 0, 0},
        {"window cut out of the front", 5, 4.5, 0, 0},
        {"front screen", 10, 3, 255, 255},
        {"outside", 0.2, 14.5, 0, 0},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.where);
        // A tolerance of 2 leaves room for rounding when the alpha is blended.
        EXPECT_NEAR(alphaAt(idle, p.x, p.y), p.idle, 2);
        EXPECT_NEAR(alphaAt(active, p.x, p.y), p.active, 2);
    }
}

TEST_F(InterfaceTest, TheTrayIsActiveWhileThisComputerSendsOrShowsAStream) {
    HostController::ConnectedClient idle;
    idle.name = "Idle";
    HostController::ConnectedClient watching;
    watching.name = "Watching";
    watching.streams = {"Display 1"};
    // A connected client alone doesn't light the tray; it needs a client with at least one stream,
    // or at least one live stream shown here. Either is enough.
    const struct {
        std::vector<HostController::ConnectedClient> clients;
        int live;
        bool active;
    } cases[] = {
        {{}, 0, false}, {{idle}, 0, false}, {{idle, watching}, 0, true}, {{}, 1, true}, {{idle}, 2, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrayItem::active(c.clients, c.live), c.active) << c.clients.size() << " " << c.live;
    }
}

TEST_F(InterfaceTest, IntroShowsUntilHiddenForGood) {
    Testing::ScratchDirectory config;
    Defaults defaults(config.path() / "defaults.json");
    MenuBarIntro::show(defaults);
    QWidget* panel = MenuBarIntro::panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(MenuBarIntro::width, MenuBarIntro::height));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Once per run: a second show keeps the one panel.
    MenuBarIntro::show(defaults);
    EXPECT_EQ(MenuBarIntro::panel(), panel);

    // "Close" lasts for this run only.
    QTest::mouseClick(panel->findChild<QAbstractButton*>("introClose"), Qt::LeftButton);
    EXPECT_FALSE(MenuBarIntro::panel());
    EXPECT_FALSE(defaults.boolean("intro.hidden"));

    // The panel was closed without the lasting choice, so a new show in the same run makes one
    // again.
    MenuBarIntro::show(defaults);
    panel = MenuBarIntro::panel();
    ASSERT_TRUE(panel);
    auto* never = panel->findChild<QAbstractButton*>("introNever");
    ASSERT_TRUE(never);
    EXPECT_EQ(never->text(), QString::fromUtf8("Close and Don\u2019t Show Again"));
    QTest::mouseClick(never, Qt::LeftButton);
    EXPECT_FALSE(MenuBarIntro::panel());
    EXPECT_EQ(defaults.boolean("intro.hidden"), true);
    // Read again from the file, as the next launch does once this run's writes are done at quit.
    defaults.flush();
    Defaults next(config.path() / "defaults.json");
    MenuBarIntro::show(next);
    EXPECT_FALSE(MenuBarIntro::panel());
}

TEST_F(InterfaceTest, TheTrayInkIsTheThemeInkThatStandsOutOnThePanel) {
    // The ink is picked from the panel's own colour: the three dark panels, one of them blue, take
    // the dark appearance's ink and the two light ones the light appearance's.
    const struct {
        QColor panel;
        QColor ink;
    } cases[] = {
        {QColor(0x20, 0x20, 0x20), Theme::inkColor().dark},
        {QColor(0x00, 0x00, 0x00), Theme::inkColor().dark},
        {QColor(0x3a, 0x3f, 0x8f), Theme::inkColor().dark},
        {QColor(0xf0, 0xf0, 0xf0), Theme::inkColor().light},
        {QColor(0xd6, 0xd3, 0xce), Theme::inkColor().light},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrayInk::against(c.panel), c.ink) << c.panel.name().toStdString();
    }
    // Whatever the program's own appearance.
    Theme::setAppearanceOverride(Appearance::light);
    // The same dark panel as in the first case, now with the program set to light, must give the
    // same ink.
    EXPECT_EQ(TrayInk::against(QColor(0x20, 0x20, 0x20)), Theme::inkColor().dark);
    Theme::setAppearanceOverride(std::nullopt);
}

TEST_F(InterfaceTest, TheIntroFollowsTheAppearanceAfterItIsMade) {
    Testing::ScratchDirectory config;
    Defaults defaults(config.path() / "defaults.json");
    Theme::setAppearanceOverride(Appearance::light);
    MenuBarIntro::show(defaults);
    QWidget* panel = MenuBarIntro::panel();
    ASSERT_TRUE(panel);
    // The panel was made in the light appearance, so dark comes first to force a change, and light
    // again shows that it also changes back.
    for (const auto appearance : {Appearance::dark, Appearance::light}) {
        Theme::setAppearanceOverride(appearance);
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        const QImage picture = panel->grab().toImage();
        // A pixel 4 from the left edge at mid height lies clear of the labels and shows the bare
        // background.
        EXPECT_EQ(picture.pixelColor(4, picture.height() / 2), Theme::backgroundColor().in(appearance));
        for (const char* name : {"introTitle", "introClick", "introWhere"}) {
            auto* label = panel->findChild<QLabel*>(name);
            ASSERT_TRUE(label) << name;
            const QColor ink = label->palette().color(QPalette::WindowText);
            // The secondary ink as it reads on the panel.
            EXPECT_TRUE(ink == Theme::inkColor().in(appearance) || ink == Theme::text(&Theme::inkSecondary))
                << name << " " << ink.name(QColor::HexArgb).toStdString();
        }
    }
    MenuBarIntro::close();
    Theme::setAppearanceOverride(std::nullopt);
}

// A tooltip (an elided name's, the tray icon's) is a window of its own drawn in the application's
// tooltip colours: they follow the appearance, and its text reads on them.
TEST_F(InterfaceTest, ReadableTooltipsFollowTheAppearance) {
    QWidget owner;
    owner.resize(200, 60);
    owner.show();
    // Light comes twice so that the change is seen in both directions.
    for (const auto appearance : {Appearance::light, Appearance::dark, Appearance::light}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        Theme::setAppearanceOverride(appearance);
        QToolTip::showText(owner.mapToGlobal(QPoint(10, 10)), "The Very Long Named Workstation", &owner);
        // The tooltip can be deleted by Qt at any turn of the event loop; QPointer then becomes
        // null instead of dangling.
        QPointer<QWidget> tip;
        ASSERT_TRUE(Testing::runUntil([&] {
            // QToolTip doesn't hand out its window, so it is looked for among the visible
            // top-level widgets by its window type.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->windowType() == Qt::ToolTip && top->isVisible()) {
                    tip = top;
                }
            }
            return tip != nullptr;
        }));
        const QImage shown = tip->grab().toImage();
        // The ground covers more pixels than the letters do, so the commonest colour is taken for
        // it. A lightness under 0.5 counts as dark.
        const QColor ground = Testing::commonestColour(shown, shown.rect());
        EXPECT_EQ(ground.lightnessF() < 0.5, appearance == Appearance::dark) << ground.name().toStdString();
        // Two pixels are left out on each side, so that a border line can't pass for readable
        // text.
        EXPECT_GE(Testing::strongestContrast(shown, shown.rect().adjusted(2, 2, -2, -2)), 4.5);
        // The old tooltip has to be gone before the next round, or the search above could find it
        // in the earlier colours.
        QToolTip::hideText();
        // The tooltip window goes away once hidden.
        ASSERT_TRUE(Testing::runUntil([&] { return tip.isNull() || !tip->isVisible(); }));
    }
    Theme::setAppearanceOverride(std::nullopt);
}

TEST_F(InterfaceTest, ALongOneWordNameStaysInsideItsColumnOfTheArrow) {
    DeviceArrow::Content content;
    content.fromSymbol = "pc";
    // One word without a space gives no place to wrap, so it has to be shortened or broken to stay
    // in its column.
    content.fromLabel = "SupercalifragilisticexpialidociousWorkstation7";
    content.toSymbol = "laptopcomputer";
    content.toLabel = "This computer";
    DeviceArrow arrow(content);
    arrow.resize(arrow.sizeHint());
    QImage picture(arrow.size(), QImage::Format_ARGB32_Premultiplied);
    // Only the widget's own drawing lands on the clear image, without a window background, so any
    // alpha is ink.
    picture.fill(Qt::transparent);
    arrow.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    // Between the two columns, below the badges and their line, nothing is drawn.
    const double column = DeviceArrow::columnWidth(content);
    // The arrow's drawing is at least two columns and 60 points wide, and as wide as the widget if
    // that is more. With columns of 112 that is at least 284; in a wider widget left is 0 and the
    // columns sit at its two ends.
    const double left = (arrow.width() - std::max(2 * column + 60, 1.0 * arrow.width())) / 2;
    // The strip that is searched starts 2 points after the left column and ends 2 before the right
    // one, so a letter touching the column's edge isn't counted.
    const int between = static_cast<int>(left + column) + 2;
    const int until = static_cast<int>(left + std::max(2 * column + 60, 1.0 * arrow.width()) - column) - 2;
    const int labelsTop = static_cast<int>(DeviceArrow::badgeSide(content)) + 6;
    int inked = 0;
    for (int y = labelsTop; y < picture.height(); ++y) {
        for (int x = between; x < until; ++x) {
            // An alpha of 40 or less is taken for the faint edge of smoothed drawing and isn't
            // counted.
            inked += qAlpha(picture.pixel(x, y)) > 40 ? 1 : 0;
        }
    }
    EXPECT_EQ(inked, 0) << "the name spills out of its column";
}

}  // namespace
}  // namespace Pravio
