/*
 * Checks button metrics, painted colours, clicks and focus growth, once in the dark and once in
 * the light appearance. Widgets are painted over a known opaque colour, and single pixels are
 * compared with colours worked out from the theme, with a tolerance where blending or smooth edges
 * may shift them. The fixture overrides the appearance before each test and clears it afterwards,
 * since that setting outlives the widgets. The row tests show a real window and wait for the final
 * scale before they probe the grown row.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "UiTestApplication.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/RowButton.h"
#include "shared/ui/RowButtonStyle.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

class ButtonStyleTest : public ::testing::TestWithParam<Appearance> {
protected:
    static void SetUpTestSuite() { ensureTestApplication(); }
    void SetUp() override { Theme::setAppearanceOverride(GetParam()); }
    void TearDown() override { Theme::setAppearanceOverride(std::nullopt); }

    const QColor base{90, 100, 110};
};

// A solid red child, so a probe can tell the row's contents from its highlight and from the base
// colour.
class Swatch : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
};

// The blend a gradient from `top` to `bottom` gives on pixel row y of a widget h rows high.
QColor gradientAt(QColor top, QColor bottom, int y, int h) {
    // The blend is taken at the middle of the pixel row: with h = 20, row 0 gives 0.025 and row 19
    // gives 0.975.
    const double t = (y + 0.5) / h;
    // Adding 0.5 makes the cast round instead of cut: from 10 to 20 at t = 0.975 is 19.75, which
    // becomes 20. It also works when b is below a, as the result never goes negative.
    auto mix = [t](int a, int b) { return static_cast<int>(a + (b - a) * t + 0.5); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()),
                  mix(top.blue(), bottom.blue()));
}

TEST_P(ButtonStyleTest, SizesFollowCompactAndRegularMetrics) {
    struct Case {
        bool compact;
        double points;
        double padX;
        double padY;
    };
    for (const auto& c : {Case{true, 11.5, 9, 4}, Case{false, 12.5, 14, 7}}) {
        SCOPED_TRACE(c.compact ? "compact" : "regular");
        const OndoButtonStyle style{.primary = true, .compact = c.compact};
        // The case's size is scaled by 0.75 to get Qt's point size: 11.5 becomes 8.625 and 12.5
        // becomes 9.375.
        EXPECT_DOUBLE_EQ(style.font().pointSizeF(), c.points * 0.75);
        EXPECT_EQ(style.font().weight(), QFont::DemiBold);
        const QFontMetricsF metrics(style.font());
        const auto size = style.sizeFor("Not Now", "");
        // Padding counts on both sides, so a compact button is 18 wider and 8 higher than its
        // text, a regular one 28 and 14.
        EXPECT_NEAR(size.width(), metrics.horizontalAdvance("Not Now") + 2 * c.padX, 0.01);
        EXPECT_NEAR(size.height(), metrics.height() + 2 * c.padY, 0.01);
    }
}

TEST_P(ButtonStyleTest, PrimaryHasWhiteTextOnTheAccentGradient) {
    OndoButton button("Allow", {.primary = true, .compact = true});
    button.resize(button.sizeHint());
    EXPECT_EQ(button.buttonStyle().textColor(), QColor(Qt::white));
    const auto image = paintedOver(button, base);
    const int h = button.height();
    // The probes sit near the top, in the middle and near the bottom. Column 4 lies inside the
    // compact side padding of 9, so the title cannot cover them.
    for (int y : {3, h / 2, h - 4}) {
        SCOPED_TRACE(y);
        EXPECT_TRUE(near(image.pixelColor(4, y), gradientAt(Theme::accent(), Theme::accentDeep(), y, h), 3));
    }
    // Some of the title is drawn in white.
    bool white = false;
    // The scan stops at the first hit; the wide tolerance of 40 lets thin, smoothed strokes count
    // as white.
    for (int x = 0; x < button.width() && !white; ++x) {
        white = near(image.pixelColor(x, h / 2), Qt::white, 40);
    }
    EXPECT_TRUE(white);
}

TEST_P(ButtonStyleTest, SecondaryHasInkTextOnTheSubtleFill) {
    OndoButton button("Not Now", {.primary = false, .compact = true});
    button.resize(button.sizeHint());
    EXPECT_EQ(button.buttonStyle().textColor(), Theme::ink());
    const auto image = paintedOver(button, base);
    EXPECT_TRUE(near(image.pixelColor(4, button.height() / 2), over(Theme::fillSubtle(), base)));
    // The edge is the hairline.
    EXPECT_TRUE(near(image.pixelColor(0, button.height() / 2),
                     over(Theme::line(), over(Theme::fillSubtle(), base)), 3));
}

TEST_P(ButtonStyleTest, PressedIsDrawnAtThreeQuartersOpacityAndHoverChangesNothing) {
    OndoButton button("Go", {.primary = true, .compact = false});
    button.resize(button.sizeHint());
    const QPoint probe(4, button.height() / 2);
    // This pixel is the reference for the hovered, pressed and disabled states below.
    const QColor normal = paintedOver(button, base).pixelColor(probe);

    // Setting the attribute that underMouse() reads stands in for a real pointer over the button.
    button.setAttribute(Qt::WA_UnderMouse, true);
    EXPECT_EQ(paintedOver(button, base).pixelColor(probe), normal);
    button.setAttribute(Qt::WA_UnderMouse, false);

    button.setDown(true);
    QColor faded = normal;
    // The whole button fades, fill included, so the expected colour is the normal one laid over
    // the base at that opacity. At 0.75, a channel of 200 over 100 gives 175.
    faded.setAlphaF(OndoButtonStyle::pressedOpacity);
    EXPECT_TRUE(near(paintedOver(button, base).pixelColor(probe), over(faded, base), 3));
    // Released before disabling, so the next check sees the disabled opacity alone.
    button.setDown(false);

    button.setEnabled(false);
    faded.setAlphaF(OndoButton::disabledOpacity);
    EXPECT_TRUE(near(paintedOver(button, base).pixelColor(probe), over(faded, base), 3));
}

TEST_P(ButtonStyleTest, ClicksAnywhereInThePaddingPressTheButton) {
    OndoButton button("Not Now", {.primary = false, .compact = true});
    button.resize(button.sizeHint());
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    button.show();
    // Both points lie one pixel in from opposite corners, well outside the title.
    for (QPoint at : {QPoint(1, 1), QPoint(button.width() - 2, button.height() - 2)}) {
        QMouseEvent press(QEvent::MouseButtonPress, at, button.mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &press);
        // A click needs the release inside the button as well. The held buttons are empty here
        // because the left one has just gone up.
        QMouseEvent release(QEvent::MouseButtonRelease, at, button.mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&button, &release);
    }
    EXPECT_EQ(clicks, 2);
}

TEST_P(ButtonStyleTest, SymbolButtonsDrawTheirSymbol) {
    OndoButton button("", {.primary = false, .compact = true});
    button.setSymbol("xmark");
    button.resize(button.sizeHint());
    const auto image = paintedOver(button, base);
    const QColor fill = over(Theme::fillSubtle(), base);
    int inked = 0;
    // The margins of 4 and 9 match the compact padding, so neither the border nor the rounded
    // corners can be counted as ink.
    for (int y = 4; y < button.height() - 4; ++y) {
        for (int x = 9; x < button.width() - 9; ++x) {
            inked += near(image.pixelColor(x, y), fill, 10) ? 0 : 1;
        }
    }
    EXPECT_GT(inked, 10);
}

TEST_P(ButtonStyleTest, RowHighlightFollowsFocusAndPress) {
    // The first argument is focus and the second is press; focus wins when both are set.
    EXPECT_EQ(RowButtonStyle::highlight(true, false), Theme::accentSoft());
    EXPECT_EQ(RowButtonStyle::highlight(true, true), Theme::accentSoft());
    EXPECT_EQ(RowButtonStyle::highlight(false, true), Theme::fillSubtle());
    EXPECT_EQ(RowButtonStyle::highlight(false, false).alpha(), 0);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* row = new RowButton;
    row->setMinimumSize(160, 40);
    auto* other = new RowButton;
    layout->addWidget(row);
    layout->addWidget(other);
    window.show();
    // A widget has focus only while its window is active, so the focus waits below depend on this.
    window.activateWindow();
    ASSERT_TRUE(waitFor([&] { return row->isVisible(); }));
    // Painted through the window, as the row is on screen (its growth is drawn by the window).
    const QPoint probe = row->mapTo(&window, QPoint(row->width() / 2, row->height() / 2));

    EXPECT_EQ(paintedOver(window, base).pixelColor(probe), base);
    row->setDown(true);
    EXPECT_TRUE(near(paintedOver(window, base).pixelColor(probe), over(Theme::fillSubtle(), base)));
    // A press changes the fill but does not make the row grow.
    EXPECT_DOUBLE_EQ(row->currentScale(), 1.0);
    row->setDown(false);

    row->setFocus(Qt::TabFocusReason);
    // Focus alone is not enough to wait for: the scale must also land exactly on its final value
    // before the pixels are probed.
    ASSERT_TRUE(
        waitFor([&] { return row->hasFocus() && row->currentScale() == RowButtonStyle::focusedScale; }));
    EXPECT_TRUE(near(paintedOver(window, base).pixelColor(probe), over(Theme::accentSoft(), base)));

    // Moving the focus to the second row is what takes it from the first, which must then shrink
    // back and lose its highlight.
    other->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return row->currentScale() == 1.0; }));
    EXPECT_EQ(paintedOver(window, base).pixelColor(probe), base);
}

TEST_P(ButtonStyleTest, FocusedRowGrowsWithItsChildWidgets) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* row = new RowButton;
    row->setFixedSize(160, 40);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(30, 10, 30, 10);
    auto* swatch = new Swatch;
    swatch->setFixedSize(100, 20);
    rowLayout->addWidget(swatch);
    layout->addWidget(row);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitFor([&] { return swatch->isVisible(); }));
    // The probe points below are worked out from this geometry, so the test stops if the layout
    // differs: 160 less two margins of 30 leaves 100, and 40 less two of 10 leaves 20.
    ASSERT_EQ(swatch->geometry(), QRect(30, 10, 100, 20));
    // Grown by 3 % about its centre (80), the swatch's left edge moves from 30 to 28.5.
    const QPoint justLeft = row->mapTo(&window, QPoint(29, 20));
    // Growth of 3 % on a width of 160 is 4.8, or 2.4 on each side, so the highlight reaches past
    // column -1. The window's margin of 20 leaves room for it.
    const QPoint outsideRow = row->mapTo(&window, QPoint(-1, 20));

    EXPECT_EQ(paintedOver(window, base).pixelColor(justLeft), base);
    EXPECT_EQ(paintedOver(window, base).pixelColor(row->mapTo(&window, QPoint(80, 20))), QColor(Qt::red));
    EXPECT_EQ(paintedOver(window, base).pixelColor(outsideRow), base);
    row->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return row->currentScale() == RowButtonStyle::focusedScale; }));
    const auto grown = paintedOver(window, base);
    // Red differs from the base by 165 in the red channel, so even a tolerance of 60 cannot pass
    // an unchanged pixel.
    EXPECT_TRUE(near(grown.pixelColor(justLeft), Qt::red, 60));
    EXPECT_TRUE(near(grown.pixelColor(outsideRow), over(Theme::accentSoft(), base), 12));
}

// The generator names the runs Dark and Light, so a failure shows its appearance rather than an
// index.
INSTANTIATE_TEST_SUITE_P(Appearances, ButtonStyleTest, ::testing::Values(Appearance::dark, Appearance::light),
                         [](const auto& info) { return info.param == Appearance::dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace Pravio
