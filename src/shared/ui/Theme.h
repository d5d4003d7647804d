#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <functional>
#include <initializer_list>
#include <optional>

class QWidget;

namespace Pravio {

enum class Appearance { dark, light };

// One colour of the palette: its value under a dark and under a light appearance.
struct ThemeColor {
    QColor dark;
    QColor light;

    QColor in(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
};

// The palette every native view draws with, and the appearance it is drawn in. The appearance
// follows the desktop: the portal's org.freedesktop.appearance color-scheme (with its change
// signal) when a portal answers with a preference, else the lightness of the application palette.
// An override (setAppearanceOverride, or PRAVIO_APPEARANCE=dark|light in the environment) wins
// over both, so tests and screenshots can pin it.
//
// The colour values are constants, safe to read from any thread; the appearance and its change
// signal belong to the main thread. Views repaint on appearanceChanged, so a switch of the
// desktop's scheme changes them without rebuilding them.
class Theme final : public QObject {
    Q_OBJECT

public:
    // The one instance; made on first use on the main thread, after the application object.
    static Theme& instance();

    static Appearance appearance();
    static bool isDarkAppearance() { return appearance() == Appearance::dark; }
    // None hands the decision back to the desktop.
    static void setAppearanceOverride(std::optional<Appearance> appearance);

    // The palette, each colour in the current appearance.
    static QColor accent();
    static QColor accentDeep();
    static QColor accentSoft();
    static QColor ink();
    static QColor inkSecondary();
    static QColor inkTertiary();
    static QColor fill();
    static QColor fillSubtle();
    static QColor glass();
    static QColor line();
    static QColor lineStrong();
    static QColor background();
    static QColor green();
    static QColor orange();
    static QColor red();

    // Both variants, for painting in an appearance other than the current one.
    static const ThemeColor& accentColor();
    static const ThemeColor& accentDeepColor();
    static const ThemeColor& accentSoftColor();
    static const ThemeColor& inkColor();
    static const ThemeColor& inkSecondaryColor();
    static const ThemeColor& inkTertiaryColor();
    static const ThemeColor& fillColor();
    static const ThemeColor& fillSubtleColor();
    static const ThemeColor& glassColor();
    static const ThemeColor& lineColor();
    static const ThemeColor& lineStrongColor();
    static const ThemeColor& backgroundColor();
    static const ThemeColor& greenColor();
    static const ThemeColor& orangeColor();
    static const ThemeColor& redColor();

    // `color` with its opacity scaled by `alpha` (0 to 1).
    static QColor withAlpha(QColor color, double alpha);
    // `top` laid over `bottom` (its opacity kept).
    static QColor over(const QColor& top, const QColor& bottom);
    // The contrast ratio of two opaque colours, 1 to 21.
    static double contrast(const QColor& a, const QColor& b);
    // The least readable opaque ground text lies on in the current appearance: of the window's
    // background, the glass, and a card on either, the one nearest the ink.
    static QColor surface();
    // `ink` as drawn over `ground` (opaque), its lightness moved away from the ground's (its hue
    // kept) until it reads at 4.5:1 at least. Some of the palette's inks don't on their own.
    static QColor readable(const QColor& ink, const QColor& ground);
    // The same on every one of `grounds` (a gradient's ends, say), which lie on one side of the ink.
    static QColor readable(const QColor& ink, std::initializer_list<QColor> grounds);
    // The same for a line or edge that must stand out at `ratio` (3:1 for a control's boundary).
    static QColor readable(const QColor& ink, const QColor& ground, double ratio);
    // `color` (a theme ink) made readable on the surface: how a text in that ink is drawn.
    static QColor text(QColor (*color)());

    // The system font at a size given in interface points (one point is one pixel on screen).
    static QFont font(double points, QFont::Weight weight = QFont::Normal);

    // Gives `widget` (a label, say) `color` (such as &Theme::ink) as its text colour, now and at
    // every change of appearance.
    static void followTextColor(QWidget& widget, QColor (*color)());
    // The same, with the colour made readable on the surface.
    static void followReadableTextColor(QWidget& widget, QColor (*color)());
    // Fills `widget` (a divider, say) with `color`, now and at every change of appearance.
    static void followFill(QWidget& widget, QColor (*color)());
    // Gives a top-level window the theme's palette (its background, ink on it, fields, selection),
    // now and at every change of appearance; its children inherit it unless they set their own.
    static void followWindowPalette(QWidget& window);
    // Gives `widget` (a text field) the style sheet `sheet` makes, now and at every change of
    // appearance, so colours written into it follow the appearance too.
    static void followStyleSheet(QWidget& widget, std::function<QString()> sheet);
    // A frameless text field on a rounded `fill`, its text in ink, `padding` pixels inside, following
    // the appearance (the search and address fields).
    static void followFilledField(QWidget& field, int padding);
    // Its style sheet (the rounded fill and padding), and its inks: ink, and the placeholder.
    static QString filledFieldSheet(int padding);
    static void followFieldInks(QWidget& field);
    // The placeholder of a text field on `fill`: the tertiary ink, readable there.
    static QColor placeholder();
    // A pop-up's edge: the strong hairline, made to stand out from the background at 3:1.
    static QColor popupEdge();

signals:
    void appearanceChanged(Pravio::Appearance appearance);

private:
    Theme();
    void refresh();
    void applyToolTipPalette();
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::optional<Appearance> override_;
    // What the desktop portal last said; none while it has not answered or states no preference.
    std::optional<Appearance> portal_;
    Appearance current_ = Appearance::light;
};

}  // namespace Pravio
