/*
 * Holds the program's colours for two appearances and keeps widgets in step with the one in
 * effect. refresh picks the appearance from an override, the portal or the application palette; a
 * change updates the tooltips and emits appearanceChanged, on which the follow functions apply
 * their palettes and style sheets again. The colour functions read the current appearance through
 * the single instance, which the first use creates. over, contrast and readable build on them to
 * adjust an ink until it reads on a given ground.
 */
#include "shared/ui/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shared/ui/AppearancePortal.h"
#include "shared/ui/OnScreenAccessible.h"

namespace Pravio {
namespace {

// Rounds the alpha to 8 bits: 0.18 * 255 + 0.5 is 46.4, stored as 46.
QColor rgb(int r, int g, int b, double alpha = 1.0) {
    return QColor(r, g, b, static_cast<int>(alpha * 255.0 + 0.5));
}

// The palette as one table, built once on first use (thread-safe static initialisation).
struct Palette {
    // In each pair the first colour is for the dark appearance, the second for the light one.
    // Entries with a fourth argument are translucent and must be laid over a ground before their
    // contrast means anything.
    ThemeColor accent{rgb(85, 71, 245), rgb(85, 71, 245)};
    ThemeColor accentDeep{rgb(57, 40, 240), rgb(57, 40, 240)};
    ThemeColor accentSoft{rgb(85, 71, 245, 0.18), rgb(85, 71, 245, 0.18)};
    ThemeColor ink{rgb(243, 244, 248), rgb(26, 28, 34)};
    ThemeColor inkSecondary{rgb(235, 237, 245, 0.62), rgb(20, 22, 30, 0.60)};
    ThemeColor inkTertiary{rgb(235, 237, 245, 0.38), rgb(20, 22, 30, 0.38)};
    ThemeColor fill{rgb(48, 50, 60, 0.60), rgb(0, 0, 0, 0.06)};
    ThemeColor fillSubtle{rgb(255, 255, 255, 0.08), rgb(0, 0, 0, 0.05)};
    ThemeColor glass{rgb(22, 23, 29, 0.78), rgb(248, 249, 252, 0.82)};
    ThemeColor line{rgb(255, 255, 255, 0.10), rgb(0, 0, 0, 0.10)};
    ThemeColor lineStrong{rgb(255, 255, 255, 0.16), rgb(0, 0, 0, 0.16)};
    ThemeColor background{rgb(0, 0, 0), rgb(242, 242, 247)};
    ThemeColor green{rgb(52, 199, 89), rgb(52, 199, 89)};
    ThemeColor orange{rgb(255, 159, 10), rgb(255, 159, 10)};
    ThemeColor red{rgb(255, 69, 58), rgb(255, 69, 58)};
};

const Palette& palette() {
    static const Palette table;
    return table;
}

// The match is exact: an unset variable and any other value, such as "Dark", leave the choice to
// the later sources in refresh.
std::optional<Appearance> environmentOverride() {
    const char* value = std::getenv("PRAVIO_APPEARANCE");
    if (value == nullptr) {
        return std::nullopt;
    }
    if (std::strcmp(value, "dark") == 0) {
        return Appearance::dark;
    }
    if (std::strcmp(value, "light") == 0) {
        return Appearance::light;
    }
    return std::nullopt;
}

// The one opaque colour `ink` is drawn in over `ground`.
QColor drawnOver(const QColor& ink, const QColor& ground) {
    QColor drawn = Theme::over(ink, Theme::over(ground, QColor(0, 0, 0))).toRgb();
    drawn.setAlpha(255);
    return drawn;
}

// Returns the ink as drawn if it already has the wanted contrast, else the first colour along the
// lightness scale that does, with hue and saturation kept. The result is opaque, so a translucent
// ink comes back as the blend it would have shown. Comparing both colours with black tells which
// is lighter, since that ratio grows with luminance.
QColor readableAt(const QColor& ink, const QColor& ground, double wanted) {
    const QColor base = Theme::over(ground, QColor(0, 0, 0)).toRgb();
    QColor drawn = drawnOver(ink, base);
    if (Theme::contrast(drawn, base) >= wanted) {
        return drawn;
    }
    // Away from the ground: darker on a ground lighter than the ink, else lighter.
    const bool darker = Theme::contrast(drawn, QColor(0, 0, 0)) <= Theme::contrast(base, QColor(0, 0, 0));
    float hue = 0;
    float saturation = 0;
    float lightness = 0;
    float alpha = 0;
    drawn.getHslF(&hue, &saturation, &lightness, &alpha);
    // Lightness moves in small steps towards black or white, which always reaches the ratio.
    for (int step = 1; step <= 100; ++step) {
        // From lightness 0.5, step 10 gives 0.45 when darkening and 0.5 + 0.5 * 0.1 = 0.55 when
        // lightening; step 100 ends at 0 or 1.
        const float moved =
            darker ? lightness * (1 - step / 100.0F) : lightness + (1 - lightness) * step / 100.0F;
        const QColor candidate = QColor::fromHslF(hue, saturation, moved).toRgb();
        if (Theme::contrast(candidate, base) >= wanted) {
            return candidate;
        }
    }
    return darker ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

// A little over the threshold, so that rounding to 8 bits and antialiased strokes keep it.
constexpr double textMargin = 0.1;

// A pop-up's own edge: the style draws it from the pop-up's background, which in the dark
// appearance is black and leaves none. Drawn over the pop-up's contents, it takes no input.
class PopupEdge final : public QWidget {
public:
    // A child of the pop-up, so it is deleted with it. The event filter keeps the edge as large as
    // the pop-up and above its other children, since a child added later would be stacked over it.
    explicit PopupEdge(QWidget& popup) : QWidget(&popup) {
        setObjectName("popupEdge");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(popup.rect());
        popup.installEventFilter(this);
        QObject::connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { update(); });
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent()) {
            if (event->type() == QEvent::Resize) {
                setGeometry(parentWidget()->rect());
            } else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::Show) {
                raise();
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(Theme::popupEdge(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

Appearance paletteAppearance() {
    const auto window = QApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

}  // namespace

Theme& Theme::instance() {
    // Never destroyed: views may still ask for colours while the application winds down.
    static Theme* theme = new Theme();
    return *theme;
}

// Without an application object no event filter is installed, and neither palette changes nor new
// pop-ups are noticed.
Theme::Theme() : override_(environmentOverride()) {
    if (qApp != nullptr) {
        qApp->installEventFilter(this);
    }
    // Every window of the program is themed, so its first colour is asked for before any of its
    // widgets reaches a screen reader.
    OnScreenAccessible::install();
    auto* portal =
        new AppearancePortal(QDBusConnection::sessionBus(), [this](std::optional<Appearance> preference) {
            portal_ = preference;
            refresh();
        });
    portal->setParent(this);
    refresh();
    // refresh skips the tooltips when the appearance found equals the starting value of current_,
    // so they are set here in any case.
    applyToolTipPalette();
}

// Tooltips (an elided name's, the tray icon's) are windows of their own that take the
// application's tooltip palette, not a window's: it follows the appearance here.
void Theme::applyToolTipPalette() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    // The appearance as it is now; also while the theme is still being made.
    QPalette palette = QToolTip::palette();
    // Uses current_ with the colour pairs because glass() and background() would call instance(),
    // whose static is still being initialised when the constructor gets here. Blending the glass
    // on the background gives the tooltip an opaque ground.
    const QColor ground = over(glassColor().in(current_), backgroundColor().in(current_)).toRgb();
    const QColor text = inkColor().in(current_);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::ToolTipBase, ground);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Window, ground);
        palette.setColor(group, QPalette::WindowText, text);
    }
    QToolTip::setPalette(palette);
}

Appearance Theme::appearance() {
    return instance().current_;
}

// Replaces what the environment variable set at the start; an empty value hands the choice back to
// the portal and the palette.
void Theme::setAppearanceOverride(std::optional<Appearance> appearance) {
    auto& theme = instance();
    theme.override_ = appearance;
    theme.refresh();
}

void Theme::refresh() {
    // The first source with a value wins: override, portal, palette. While the portal says dark, a
    // palette turning light changes nothing.
    const auto next = override_ ? *override_ : portal_ ? *portal_ : paletteAppearance();
    if (next != current_) {
        // Set before the tooltips and the signal, because listeners read their colours through
        // appearance(), which returns current_.
        current_ = next;
        applyToolTipPalette();
        emit appearanceChanged(current_);
    }
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        refresh();
    } else if (event->type() == QEvent::Polish && watched->isWidgetType()) {
        // Pop-ups (a picker's list, say) are windows of their own and inherit no palette from
        // the window they open from: each takes the theme's before it first shows, and follows it.
        auto* widget = static_cast<QWidget*>(watched);
        // Tooltips have a window type of their own and don't match here; applyToolTipPalette
        // serves them.
        if (widget->windowType() == Qt::Popup) {
            followWindowPalette(*widget);
            // Looks among the direct children for the object name PopupEdge gives itself, so a
            // pop-up gets no second edge.
            if (widget->findChild<QWidget*>("popupEdge", Qt::FindDirectChildrenOnly) == nullptr) {
                new PopupEdge(*widget);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

QColor Theme::withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

// Each channel is a mean weighted by the top's alpha: white at 0.5 over opaque black gives a mid
// grey with alpha 0.5 + 1 * 0.5 = 1. An opaque bottom thus gives an opaque result.
QColor Theme::over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    const auto mix = [a](double upper, double lower) { return upper * a + lower * (1 - a); };
    QColor mixed = QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())),
                                    static_cast<float>(mix(top.greenF(), bottom.greenF())),
                                    static_cast<float>(mix(top.blueF(), bottom.blueF())));
    mixed.setAlphaF(static_cast<float>(a + bottom.alphaF() * (1 - a)));
    return mixed;
}

// The WCAG contrast ratio, from 1 for equal colours to 21 for white and black, (1 + 0.05) / (0 +
// 0.05). The order of the arguments doesn't matter. Alpha is ignored, so translucent colours have
// to be flattened with over first.
double Theme::contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double channel) {
            return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
               0.0722 * linear(colour.blueF());
    };
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// Picks, from the window, the glass, and the fill on each of them, the ground on which ink has the
// least contrast. In the light appearance that is the fill on the window (red about 228), in the
// dark one the fill on the glass (red about 36).
QColor Theme::surface() {
    const QColor window = background();
    const QColor glassy = over(glass(), window);
    QColor least = window;
    for (const QColor& ground : {glassy, over(fill(), window), over(fill(), glassy)}) {
        if (contrast(ink(), ground) < contrast(ink(), least)) {
            least = ground;
        }
    }
    return least.toRgb();
}

QColor Theme::readable(const QColor& ink, const QColor& ground) {
    return readableAt(ink, ground, 4.5 + textMargin);
}

QColor Theme::readable(const QColor& ink, const QColor& ground, double ratio) {
    return readableAt(ink, ground, ratio + textMargin);
}

QColor Theme::readable(const QColor& ink, std::initializer_list<QColor> grounds) {
    // Each ground's correction moves the ink further from all of them; a second pass confirms.
    QColor shown = ink;
    // Each pass checks the grounds against the ink as corrected so far, and a pass without a
    // correction ends the loop; three is the limit. An ink that passes at once is returned as
    // given, with its alpha.
    for (int pass = 0; pass < 3; ++pass) {
        bool all = true;
        for (const QColor& ground : grounds) {
            const QColor base = over(ground, QColor(0, 0, 0));
            if (contrast(drawnOver(shown, base), base) < 4.5 + textMargin) {
                shown = readable(shown, base);
                all = false;
            }
        }
        if (all) {
            break;
        }
    }
    return shown;
}

QColor Theme::text(QColor (*color)()) {
    return readable(color(), surface());
}

QColor Theme::placeholder() {
    return readable(inkTertiary(), over(fill(), surface()));
}

// White at 0.16 on black has a contrast of about 1.4, so in the dark appearance the line is
// lightened until it reaches 3.1, the 3.0 given here plus textMargin.
QColor Theme::popupEdge() {
    return readable(lineStrong(), background(), 3.0);
}

QFont Theme::font(double points, QFont::Weight weight) {
    QFont font = QApplication::font();
    // 10.5 becomes 7.875 pt, which is 10.5 pixels at 96 dpi, so callers in effect give pixels at
    // that density.
    font.setPointSizeF(points * 0.75);
    font.setWeight(weight);
    return font;
}

// The colour comes as a function because apply runs again on each change and must fetch the new
// value. The widget is the connection's context, so the connection ends with it and the captured
// reference isn't used afterwards. Each call adds a connection, so call it once per widget.
void Theme::followTextColor(QWidget& widget, QColor (*color)()) {
    auto apply = [&widget, color] {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::WindowText, color());
        palette.setColor(QPalette::Text, color());
        palette.setColor(QPalette::ButtonText, color());
        widget.setPalette(palette);
    };
    apply();
    connect(&instance(), &Theme::appearanceChanged, &widget, apply);
}

// Here the ink is recomputed on each change, because both the colour and the surface it must read
// on depend on the appearance.
void Theme::followReadableTextColor(QWidget& widget, QColor (*color)()) {
    auto apply = [&widget, color] {
        const QColor ink = readable(color(), surface());
        QPalette palette = widget.palette();
        palette.setColor(QPalette::WindowText, ink);
        palette.setColor(QPalette::Text, ink);
        palette.setColor(QPalette::ButtonText, ink);
        widget.setPalette(palette);
    };
    apply();
    connect(&instance(), &Theme::appearanceChanged, &widget, apply);
}

void Theme::followFill(QWidget& widget, QColor (*color)()) {
    // Without this a child widget doesn't paint its Window colour, and the palette set below would
    // not show.
    widget.setAutoFillBackground(true);
    auto apply = [&widget, color] {
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, color());
        widget.setPalette(palette);
    };
    apply();
    connect(&instance(), &Theme::appearanceChanged, &widget, apply);
}

void Theme::followWindowPalette(QWidget& window) {
    auto apply = [&window] {
        QPalette palette = window.palette();
        const QColor ink = Theme::ink();
        // Opaque versions of the translucent colours: a palette role has no window behind it.
        const QColor background = Theme::background();
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Window, background);
            palette.setColor(group, QPalette::Base, background);
            palette.setColor(group, QPalette::AlternateBase, background);
            palette.setColor(group, QPalette::Button, background);
            palette.setColor(group, QPalette::WindowText, ink);
            palette.setColor(group, QPalette::Text, ink);
            palette.setColor(group, QPalette::ButtonText, ink);
            palette.setColor(group, QPalette::BrightText, ink);
            palette.setColor(group, QPalette::PlaceholderText, Theme::placeholder());
            palette.setColor(group, QPalette::Highlight, Theme::accent());
            palette.setColor(group, QPalette::HighlightedText, QColor(255, 255, 255));
            palette.setColor(group, QPalette::ToolTipBase, over(Theme::glass(), background).toRgb());
            palette.setColor(group, QPalette::ToolTipText, ink);
        }
        // The loop above leaves the disabled group alone; without these entries disabled text
        // would not follow the appearance.
        palette.setColor(QPalette::Disabled, QPalette::Window, background);
        palette.setColor(QPalette::Disabled, QPalette::Base, background);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, Theme::inkTertiary());
        palette.setColor(QPalette::Disabled, QPalette::Text, Theme::inkTertiary());
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::inkTertiary());
        window.setPalette(palette);
    };
    apply();
    connect(&instance(), &Theme::appearanceChanged, &window, apply);
}

void Theme::followStyleSheet(QWidget& widget, std::function<QString()> sheet) {
    auto apply = [&widget, sheet = std::move(sheet)] { widget.setStyleSheet(sheet()); };
    apply();
    connect(&instance(), &Theme::appearanceChanged, &widget, apply);
}

void Theme::followFilledField(QWidget& field, int padding) {
    followStyleSheet(field, [padding] { return filledFieldSheet(padding); });
    followFieldInks(field);
}

QString Theme::filledFieldSheet(int padding) {
    // No "color" here: a style sheet's text colour would also make the placeholder half of it,
    // which doesn't read; the palette carries both inks instead.
    const QColor fill = Theme::fill();
    return QString(
               "QLineEdit { background: rgba(%1, %2, %3, %4); border: none; border-radius: 8px; padding: "
               "%5px; }")
        .arg(fill.red())
        .arg(fill.green())
        .arg(fill.blue())
        .arg(fill.alphaF())
        .arg(padding);
}

void Theme::followFieldInks(QWidget& field) {
    auto apply = [&field] {
        QPalette palette = field.palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Text, ink());
            palette.setColor(group, QPalette::PlaceholderText, placeholder());
        }
        field.setPalette(palette);
    };
    apply();
    connect(&instance(), &Theme::appearanceChanged, &field, apply);
}

// The pair functions don't touch the instance, which is why applyToolTipPalette can use them while
// the theme is being constructed.
const ThemeColor& Theme::accentColor() {
    return palette().accent;
}
const ThemeColor& Theme::accentDeepColor() {
    return palette().accentDeep;
}
const ThemeColor& Theme::accentSoftColor() {
    return palette().accentSoft;
}
const ThemeColor& Theme::inkColor() {
    return palette().ink;
}
const ThemeColor& Theme::inkSecondaryColor() {
    return palette().inkSecondary;
}
const ThemeColor& Theme::inkTertiaryColor() {
    return palette().inkTertiary;
}
const ThemeColor& Theme::fillColor() {
    return palette().fill;
}
const ThemeColor& Theme::fillSubtleColor() {
    return palette().fillSubtle;
}
const ThemeColor& Theme::glassColor() {
    return palette().glass;
}
const ThemeColor& Theme::lineColor() {
    return palette().line;
}
const ThemeColor& Theme::lineStrongColor() {
    return palette().lineStrong;
}
const ThemeColor& Theme::backgroundColor() {
    return palette().background;
}
const ThemeColor& Theme::greenColor() {
    return palette().green;
}
const ThemeColor& Theme::orangeColor() {
    return palette().orange;
}
const ThemeColor& Theme::redColor() {
    return palette().red;
}

// Resolves the pair for the current appearance, as the functions below do. They go through
// instance(), so the first to run builds the theme, and a colour a caller keeps goes stale when
// the appearance changes.
QColor Theme::accent() {
    return accentColor().in(appearance());
}
QColor Theme::accentDeep() {
    return accentDeepColor().in(appearance());
}
QColor Theme::accentSoft() {
    return accentSoftColor().in(appearance());
}
QColor Theme::ink() {
    return inkColor().in(appearance());
}
QColor Theme::inkSecondary() {
    return inkSecondaryColor().in(appearance());
}
QColor Theme::inkTertiary() {
    return inkTertiaryColor().in(appearance());
}
QColor Theme::fill() {
    return fillColor().in(appearance());
}
QColor Theme::fillSubtle() {
    return fillSubtleColor().in(appearance());
}
QColor Theme::glass() {
    return glassColor().in(appearance());
}
QColor Theme::line() {
    return lineColor().in(appearance());
}
QColor Theme::lineStrong() {
    return lineStrongColor().in(appearance());
}
// Opaque in both appearances, so a colour laid over it is opaque too; surface and the tooltip
// colours count on that.
QColor Theme::background() {
    return backgroundColor().in(appearance());
}
QColor Theme::green() {
    return greenColor().in(appearance());
}
QColor Theme::orange() {
    return orangeColor().in(appearance());
}
QColor Theme::red() {
    return redColor().in(appearance());
}

}  // namespace Pravio
