/*
 * Checks the palette, how the current appearance is chosen, and how widgets follow it. An override
 * comes first, then the desktop portal's setting, then the lightness of the application palette.
 * The theme and the application palette are shared by the whole process, so each test has to undo
 * what it changes. Drawing is checked by painting a widget into an image and comparing pixels with
 * colours blended by hand.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QPalette>
#include <vector>

#include "UiTestApplication.h"
#include "shared/ui/AppearancePortal.h"
#include "shared/ui/Card.h"
#include "shared/ui/StatusChip.h"
#include "shared/ui/Theme.h"
#include "support/ui/Contrast.h"

namespace Pravio {
namespace {

class ThemeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureTestApplication(); }
    // Runs even after a failed assertion, so an override cannot leak into the next test.
    void TearDown() override { Theme::setAppearanceOverride(std::nullopt); }
};

struct PaletteCase {
    const char* name;
    // Points to a getter that returns the dark and light values together, so the table can be
    // checked without switching the appearance.
    const ThemeColor& (*color)();
    QColor dark;
    QColor light;
};

// Alpha is given from 0 to 1 and rounded to the nearest of 255 steps: 0.18 * 255 = 45.9 becomes
// 46.
QColor rgba(int r, int g, int b, double alpha = 1) {
    return QColor(r, g, b, static_cast<int>(alpha * 255 + 0.5));
}

TEST_F(ThemeTest, PaletteHoldsEachColourInBothAppearances) {
    const PaletteCase cases[] = {
        {"accent", &Theme::accentColor, rgba(85, 71, 245), rgba(85, 71, 245)},
        {"accentDeep", &Theme::accentDeepColor, rgba(57, 40, 240), rgba(57, 40, 240)},
        {"accentSoft", &Theme::accentSoftColor, rgba(85, 71, 245, 0.18), rgba(85, 71, 245, 0.18)},
        {"ink", &Theme::inkColor, rgba(243, 244, 248), rgba(26, 28, 34)},
        {"inkSecondary", &Theme::inkSecondaryColor, rgba(235, 237, 245, 0.62), rgba(20, 22, 30, 0.6)},
        {"inkTertiary", &Theme::inkTertiaryColor, rgba(235, 237, 245, 0.38), rgba(20, 22, 30, 0.38)},
        {"fill", &Theme::fillColor, rgba(48, 50, 60, 0.6), rgba(0, 0, 0, 0.06)},
        {"fillSubtle", &Theme::fillSubtleColor, rgba(255, 255, 255, 0.08), rgba(0, 0, 0, 0.05)},
        {"glass", &Theme::glassColor, rgba(22, 23, 29, 0.78), rgba(248, 249, 252, 0.82)},
        {"line", &Theme::lineColor, rgba(255, 255, 255, 0.1), rgba(0, 0, 0, 0.1)},
        {"lineStrong", &Theme::lineStrongColor, rgba(255, 255, 255, 0.16), rgba(0, 0, 0, 0.16)},
        {"background", &Theme::backgroundColor, rgba(0, 0, 0), rgba(242, 242, 247)},
        {"green", &Theme::greenColor, rgba(52, 199, 89), rgba(52, 199, 89)},
        {"orange", &Theme::orangeColor, rgba(255, 159, 10), rgba(255, 159, 10)},
        {"red", &Theme::redColor, rgba(255, 69, 58), rgba(255, 69, 58)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // rgba() packs 8 bits a channel, alpha included, so the comparison does not depend on how
        // the QColor was built.
        EXPECT_EQ(c.color().dark.rgba(), c.dark.rgba());
        EXPECT_EQ(c.color().light.rgba(), c.light.rgba());
    }
}

// The pairing panel names five of these by their unit values; they are the same colours.
TEST_F(ThemeTest, PairingPanelColoursAreThePaletteColours) {
    // Converts unit values by rounding to the nearest step: 0.953 * 255 = 243.015 gives 243, the
    // red of the dark ink. The tolerance of 1 below takes up what three decimals lose.
    auto units = [](double r, double g, double b, double a) {
        return rgba(static_cast<int>(r * 255 + 0.5), static_cast<int>(g * 255 + 0.5),
                    static_cast<int>(b * 255 + 0.5), a);
    };
    EXPECT_TRUE(near(Theme::inkColor().dark, units(0.953, 0.957, 0.973, 1), 1));
    EXPECT_TRUE(near(Theme::inkColor().light, units(0.102, 0.110, 0.133, 1), 1));
    EXPECT_TRUE(near(Theme::inkSecondaryColor().light, units(0.078, 0.086, 0.118, 0.6), 1));
    EXPECT_TRUE(near(Theme::inkTertiaryColor().dark, units(0.922, 0.929, 0.961, 0.38), 1));
    EXPECT_TRUE(near(Theme::fillColor().dark, units(0.188, 0.196, 0.235, 0.6), 1));
    EXPECT_EQ(Theme::lineStrongColor().dark.alpha(), units(1, 1, 1, 0.16).alpha());
}

TEST_F(ThemeTest, OverrideSwitchesTheCurrentColoursAndAnnouncesTheChange) {
    Theme::setAppearanceOverride(Appearance::light);
    std::vector<Appearance> announced;
    // Declared after the vector and so destroyed before it, which ends the connection while the
    // vector still exists. Light was set before connecting, so only later changes are recorded.
    QObject receiver;
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, &receiver,
                     [&](Appearance appearance) { announced.push_back(appearance); });
    EXPECT_EQ(Theme::ink(), QColor(26, 28, 34));
    EXPECT_EQ(Theme::background(), QColor(242, 242, 247));
    EXPECT_FALSE(Theme::isDarkAppearance());

    Theme::setAppearanceOverride(Appearance::dark);
    EXPECT_TRUE(Theme::isDarkAppearance());
    EXPECT_EQ(Theme::ink(), QColor(243, 244, 248));
    EXPECT_EQ(Theme::background(), QColor(0, 0, 0));
    EXPECT_EQ(announced, std::vector<Appearance>{Appearance::dark});

    // Setting the same appearance again is no change and must not be announced.
    Theme::setAppearanceOverride(Appearance::dark);
    EXPECT_EQ(announced.size(), 1U);
}

TEST_F(ThemeTest, WithoutOverrideOrPortalThePaletteLightnessDecides) {
    // The palette belongs to the whole application, so it is kept here and put back at the end.
    const QPalette saved = QApplication::palette();
    QPalette darkPalette = saved;
    darkPalette.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette lightPalette = saved;
    lightPalette.setColor(QPalette::Window, QColor(239, 239, 239));

    Theme::setAppearanceOverride(std::nullopt);
    QApplication::setPalette(darkPalette);
    EXPECT_EQ(Theme::appearance(), Appearance::dark);
    QApplication::setPalette(lightPalette);
    EXPECT_EQ(Theme::appearance(), Appearance::light);
    QApplication::setPalette(saved);
}

// The desktop portal decides only while no override is set: a test's or the environment's wins.
TEST_F(ThemeTest, AnOverrideWinsOverTheDesktopPortal) {
    const QPalette saved = QApplication::palette();
    QPalette lightPalette = saved;
    lightPalette.setColor(QPalette::Window, QColor(239, 239, 239));
    QApplication::setPalette(lightPalette);
    Theme::setAppearanceOverride(std::nullopt);
    // Starting from light shows that the dark seen later comes from the portal and not from the
    // palette.
    ASSERT_EQ(Theme::appearance(), Appearance::light);

    // A portal on the session bus the theme listens to, as a desktop would run it.
    auto portal = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "theme-portal");
    ASSERT_TRUE(portal.isConnected());
    ASSERT_TRUE(portal.registerService("org.freedesktop.portal.Desktop"));
    // The signal carries a namespace, a key and the value. The value is wrapped in a QDBusVariant
    // because the portal's interface sends it as a D-Bus variant, not as a bare number.
    const auto announce = [&](quint32 scheme) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                 "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QString("org.freedesktop.appearance") << QString("color-scheme")
               << QVariant::fromValue(QDBusVariant(scheme));
        portal.send(signal);
    };
    // Said again until heard: the theme's connection may learn that the portal's name has an owner
    // only after the first announcement.
    EXPECT_TRUE(waitFor([&] {
        announce(1);
        return Theme::appearance() == Appearance::dark;
    })) << "the portal is heard";

    // The portal's last word is still dark here, so light can only come from the override.
    Theme::setAppearanceOverride(Appearance::light);
    EXPECT_EQ(Theme::appearance(), Appearance::light);

    // No preference any more: the palette decides again.
    Theme::setAppearanceOverride(std::nullopt);
    // Scheme 0 withdraws the portal's choice, and the light palette set above shows through. It
    // also leaves the shared theme without a portal preference for the tests that follow.
    EXPECT_TRUE(waitFor([&] {
        announce(0);
        return Theme::appearance() == Appearance::light;
    }));
    portal.unregisterService("org.freedesktop.portal.Desktop");
    QDBusConnection::disconnectFromBus("theme-portal");
    QApplication::setPalette(saved);
}

TEST_F(ThemeTest, PortalColourSchemeNumbers) {
    // No value means the portal leaves the choice to the palette. The unknown number 3 is treated
    // like 0 and not as one of the two appearances.
    EXPECT_EQ(AppearancePortal::fromColorScheme(0), std::nullopt);
    EXPECT_EQ(AppearancePortal::fromColorScheme(1), Appearance::dark);
    EXPECT_EQ(AppearancePortal::fromColorScheme(2), Appearance::light);
    EXPECT_EQ(AppearancePortal::fromColorScheme(3), std::nullopt);
}

TEST_F(ThemeTest, FontSizesArePointsOfTheInterfaceScale) {
    const auto font = Theme::font(12.5, QFont::DemiBold);
    // Sizes are scaled by 0.75 and not rounded to whole points: 12.5 becomes 9.375.
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 12.5 * 0.75);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
}

// A drawn view follows a switch of appearance by itself, without being rebuilt.
TEST_F(ThemeTest, DrawnCardFollowsTheAppearance) {
    Theme::setAppearanceOverride(Appearance::light);
    Card card;
    card.resize(120, 60);
    const QColor base(120, 130, 140);
    // The middle of the card is clear of edge and corners, so its pixel is the fill alone over the
    // base.
    EXPECT_TRUE(near(paintedOver(card, base).pixelColor(60, 30), over(Theme::fillColor().light, base)));
    Theme::setAppearanceOverride(Appearance::dark);
    // The same card object is painted again. With the dark fill (48, 50, 60) at 0.6 over (120,
    // 130, 140) the pixel should be about (77, 82, 92).
    EXPECT_TRUE(near(paintedOver(card, base).pixelColor(60, 30), over(Theme::fillColor().dark, base)));
    // The edge is the hairline colour laid over the fill.
    EXPECT_TRUE(near(paintedOver(card, base).pixelColor(0, 30),
                     over(Theme::lineColor().dark, over(Theme::fillColor().dark, base)), 3));
    // Outside the rounded corner nothing is drawn.
    EXPECT_EQ(paintedOver(card, base).pixelColor(0, 0), base);
}

TEST_F(ThemeTest, LabelsFollowTheirTextColourAcrossAppearances) {
    Theme::setAppearanceOverride(Appearance::light);
    QLabel label("text");
    // The getter itself is handed over, not a colour, so the label can ask for the current value
    // again after each switch.
    Theme::followTextColor(label, &Theme::inkSecondary);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), Theme::inkSecondaryColor().light);
    Theme::setAppearanceOverride(Appearance::dark);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), Theme::inkSecondaryColor().dark);
}

// Text in a chip or a faint label reads at 4.5:1 at least on the least readable ground of each
// appearance (a card), with the hue of its colour kept: "Connected" is still green.
TEST_F(ThemeTest, ChipsAndFaintLabelsReadOnTheirGround) {
    using Kind = StatusChip::Kind;
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        Theme::setAppearanceOverride(appearance);
        for (const auto kind :
             {Kind::connected, Kind::connecting, Kind::paired, Kind::unpaired, Kind::live}) {
            SCOPED_TRACE(StatusChip::text(kind).toStdString() +
                         (appearance == Appearance::dark ? " dark" : " light"));
            StatusChip chip(kind);
            chip.resize(chip.sizeHint());
            const QImage image = paintedOver(chip, Theme::surface());
            // Inside the capsule's straight part, clear of its border.
            const QRect inside = image.rect().adjusted(chip.height() / 2, 2, -chip.height() / 2, -2);
            EXPECT_GE(Testing::strongestContrast(image, inside), 4.5);
        }
        // The ground here is the green at 14% over the surface, and the text colour is adjusted
        // against that mix. Hue runs from 0 to 1, so 0.02 allows a shift of about 7 degrees.
        const QColor green = Theme::readable(
            Theme::green(), Theme::over(Theme::withAlpha(Theme::green(), 0.14), Theme::surface()));
        EXPECT_NEAR(green.hslHueF(), Theme::green().hslHueF(), 0.02);

        QLabel version("Pravio 1.0 (100)");
        // The tertiary ink is only 38% opaque, so this helper has to strengthen it for the ground,
        // where followTextColor would take it as it is.
        Theme::followReadableTextColor(version, &Theme::inkTertiary);
        version.resize(version.sizeHint());
        EXPECT_GE(Testing::strongestContrast(paintedOver(version, Theme::surface()), version.rect()), 4.5);
    }
}

TEST_F(ThemeTest, CardStacksItsContentWithoutSpaceOrPadding) {
    Card card;
    auto* first = new QLabel("first");
    auto* second = new QLabel("second");
    card.addWidget(first);
    card.addWidget(second);
    card.resize(card.sizeHint());
    card.show();
    // A child counts as visible only once its parent is shown, so this waits before any position
    // is read.
    ASSERT_TRUE(waitFor([&] { return first->isVisible() && second->isVisible(); }));
    EXPECT_EQ(first->geometry().top(), 0);
    EXPECT_EQ(first->geometry().left(), 0);
    // QRect::bottom() is the last row inside the rectangle: a label 16 high from 0 has its bottom
    // at 15, and the next starts at 16 when there is no gap.
    EXPECT_EQ(second->geometry().top(), first->geometry().bottom() + 1);
}

}  // namespace
}  // namespace Pravio
