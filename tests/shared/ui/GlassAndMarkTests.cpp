/*
 * Paints the glass background, the app mark, the symbols and the section header in both
 * appearances and reads the pixels back. Expected colours are built by stacking theme colours over
 * a fixed base, in the order they are painted. Two overrides outlive the widgets: the appearance,
 * set before each test, and the compositor's presence, chosen by the glass tests; both are cleared
 * after each test. The window mask follows the layout, so the tests that expect it to change wait
 * for it.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <string_view>

#include "UiTestApplication.h"
#include "shared/ui/AppMark.h"
#include "shared/ui/GlassBackground.h"
#include "shared/ui/Glyph.h"
#include "shared/ui/GlyphView.h"
#include "shared/ui/PlatformKind.h"
#include "shared/ui/SectionHeader.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

class GlassAndMarkTest : public ::testing::TestWithParam<Appearance> {
protected:
    static void SetUpTestSuite() { ensureTestApplication(); }
    void SetUp() override { Theme::setAppearanceOverride(GetParam()); }
    void TearDown() override {
        Theme::setAppearanceOverride(std::nullopt);
        // Cleared here rather than in the glass tests, because TearDown also runs when an ASSERT
        // leaves a test early.
        GlassBackground::setCompositorOverride(std::nullopt);
    }

    const QColor base{200, 40, 160};
};

TEST_P(GlassAndMarkTest, GlassIsTranslucentWhereTheDesktopComposites) {
    GlassBackground::setCompositorOverride(true);
    GlassBackground glass(14);
    glass.resize(200, 120);
    const auto image = paintedOver(glass, base);
    EXPECT_TRUE(glass.translucent());
    EXPECT_TRUE(near(image.pixelColor(100, 60), over(Theme::glass(), base)));
    // Column 100 is the middle of the top edge, far from the corners of radius 14. The hairline
    // lies over the glass, which lies over the base.
    EXPECT_TRUE(near(image.pixelColor(100, 0), over(Theme::line(), over(Theme::glass(), base)), 3));
    // The corner pixel falls outside the rounding, so nothing may be painted there.
    EXPECT_EQ(image.pixelColor(0, 0), base);
}

TEST_P(GlassAndMarkTest, WithoutCompositorGlassIsOpaqueAndTheWindowIsCutToItsCorners) {
    GlassBackground::setCompositorOverride(false);
    GlassBackground glass(14);
    GlassBackground::prepareWindow(glass);
    glass.resize(200, 120);
    glass.show();
    // Qt reports an empty mask for a window that is not cut, so a mask with content means the cut
    // has been made.
    ASSERT_TRUE(waitFor([&] { return !glass.mask().isEmpty(); }));
    const auto image = paintedOver(glass, base);
    EXPECT_FALSE(glass.translucent());
    // Without a compositor the same glass colour is expected at full alpha, with no trace of the
    // base.
    QColor opaque = Theme::glass();
    opaque.setAlpha(255);
    EXPECT_TRUE(near(image.pixelColor(100, 60), opaque));

    const QRegion mask = glass.mask();
    EXPECT_TRUE(mask.contains(QPoint(100, 60)));
    EXPECT_TRUE(mask.contains(QPoint(100, 1)));
    // The first and last pixels of the 200 by 120 window lie in opposite rounded corners, so both
    // must be cut off while the straight top edge stays.
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(199, 119)));

    // The compositor coming back lifts the cut at the next layout.
    GlassBackground::setCompositorOverride(true);
    // The width has to change, as a resize to the same size would bring no new layout.
    glass.resize(220, 120);
    ASSERT_TRUE(waitFor([&] { return glass.mask().isEmpty(); }));
}

TEST_P(GlassAndMarkTest, GlassInsideAPanelLeavesThePanelUncut) {
    GlassBackground::setCompositorOverride(false);
    QWidget panel;
    panel.resize(300, 200);
    // The panel is the parent, so it owns and deletes the glass; a glass that is only part of a
    // window must not cut that window.
    auto* glass = new GlassBackground(14, &panel);
    glass->setGeometry(20, 20, 100, 100);
    panel.show();
    ASSERT_TRUE(waitFor([&] { return glass->isVisible(); }));
    EXPECT_TRUE(panel.mask().isEmpty());
}

TEST_P(GlassAndMarkTest, AppMarkGeometryAndColours) {
    // The radius is 0.27 of the side and the symbol 0.44: 48 gives 12.96 and 21.12.
    EXPECT_DOUBLE_EQ(AppMark::cornerRadius(48), 12.96);
    EXPECT_DOUBLE_EQ(AppMark::symbolPoints(48), 21.12);
    AppMark mark(44);
    EXPECT_EQ(mark.size(), QSize(44, 44));
    const auto image = paintedOver(mark, base);
    // Corners stay clear; the top starts near the light violet, the bottom ends near the deep accent.
    EXPECT_EQ(image.pixelColor(0, 0), base);
    // Row 2 of 44 is already about 6 % down the gradient, so the tolerance of 12 allows for that
    // shift.
    EXPECT_TRUE(near(image.pixelColor(22, 2), QColor::fromRgbF(0.45F, 0.40F, 1.0F), 12));
    EXPECT_TRUE(near(image.pixelColor(22, 41), Theme::accentDeep(), 12));
    int white = 0;
    // Looks for the white symbol in the middle 24 by 24 pixels only.
    for (int y = 10; y < 34; ++y) {
        for (int x = 10; x < 34; ++x) {
            white += near(image.pixelColor(x, y), Qt::white, 30) ? 1 : 0;
        }
    }
    EXPECT_GT(white, 20);
}

int inkedPixels(std::string_view symbol) {
    QImage image(48, 48, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it must be cleared or the count would include
    // leftovers.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Glyph::paint(painter, QRectF(0, 0, 48, 48), symbol, Qt::black, Glyph::Weight::semibold);
    painter.end();
    int inked = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            // Any alpha above zero counts, so the smoothed edges of a stroke are included.
            inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return inked;
}

TEST_P(GlassAndMarkTest, EverySymbolTheInterfaceNamesIsDrawnAndUnknownNamesDrawNothing) {
    for (std::string_view name : {"rectangle.on.rectangle",
                                  "arrow.down.right.and.arrow.up.left",
                                  "dot.radiowaves.left.and.right",
                                  "laptopcomputer",
                                  "iphone",
                                  "ipad",
                                  "appletv",
                                  "display",
                                  "pc",
                                  "xmark",
                                  "gearshape",
                                  "chevron.left",
                                  "chevron.right",
                                  "checkmark.circle.fill",
                                  "rectangle.dashed.badge.record",
                                  "cursorarrow.click.2",
                                  "magnifyingglass",
                                  "square.and.arrow.up",
                                  "plus",
                                  "macwindow",
                                  "iphone.radiowaves.left.and.right",
                                  "moon.zzz.fill",
                                  "rectangle.slash"}) {
        SCOPED_TRACE(std::string(name));
        EXPECT_TRUE(Glyph::has(name));
        EXPECT_GT(inkedPixels(name), 40);
    }
    // Each kind from 0 to 6 must map to a symbol that can be drawn; raise the bound when a kind is
    // added.
    for (int kind = 0; kind <= 6; ++kind) {
        EXPECT_TRUE(Glyph::has(platformSymbol(kind)));
    }
    EXPECT_FALSE(Glyph::has("no.such.symbol"));
    EXPECT_EQ(inkedPixels("no.such.symbol"), 0);
    EXPECT_EQ(inkedPixels(""), 0);
}

TEST_P(GlassAndMarkTest, GlyphViewTakesItsColourAtEachPaint) {
    // The view is given the colour function rather than a colour, so it can ask again whenever it
    // paints.
    GlyphView view("plus", 20, &Theme::ink, Glyph::Weight::bold);
    view.resize(view.sizeHint());
    const QPoint centre(view.width() / 2, view.height() / 2);
    EXPECT_TRUE(near(paintedOver(view, base).pixelColor(centre), Theme::ink()));
    // Switches to the other appearance without touching the view. The expected ink below is read
    // after the switch, so a colour kept from construction would not match it.
    Theme::setAppearanceOverride(GetParam() == Appearance::dark ? Appearance::light : Appearance::dark);
    EXPECT_TRUE(near(paintedOver(view, base).pixelColor(centre), Theme::ink()));
}

TEST_P(GlassAndMarkTest, SectionHeaderIsUpperCaseSmallBoldAndFaint) {
    SectionHeader header("Windows · 3");
    EXPECT_EQ(header.shownText(), QString("WINDOWS · 3"));
    // 10.5 scaled by 0.75 gives 7.875 points.
    EXPECT_DOUBLE_EQ(SectionHeader::headerFont().pointSizeF(), 10.5 * 0.75);
    EXPECT_EQ(SectionHeader::headerFont().weight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(SectionHeader::headerFont().letterSpacing(), 0.5);
    header.resize(header.sizeHint());
    const auto image = paintedOver(header, base);
    // Nothing in the side padding; the text is the faint ink.
    for (int y = 0; y < header.height(); ++y) {
        EXPECT_EQ(image.pixelColor(1, y), base);
    }
    // The faint ink's hue, made to read on the window.
    const QColor faint = Theme::text(&Theme::inkTertiary);
    // Smoothed text pixels are blends of ink and base, so the pixel furthest from the base is the
    // one closest to pure ink.
    int strongest = 0;
    QColor darkest = base;
    for (int y = 0; y < header.height(); ++y) {
        for (int x = 4; x < header.width() - 4; ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the sum of the channel differences: (100, 100, 100) against the base
            // (200, 40, 160) gives 100 + 60 + 60 = 220.
            const int d = std::abs(c.red() - base.red()) + std::abs(c.green() - base.green()) +
                          std::abs(c.blue() - base.blue());
            if (d > strongest) {
                strongest = d;
                darkest = c;
            }
        }
    }
    // Despite its name, the variable holds the pixel furthest from the base, which may be lighter.
    // If no text were drawn it would still be the base colour.
    EXPECT_TRUE(near(darkest, faint, 6));
}

INSTANTIATE_TEST_SUITE_P(Appearances, GlassAndMarkTest,
                         ::testing::Values(Appearance::dark, Appearance::light),
                         [](const auto& info) { return info.param == Appearance::dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace Pravio
