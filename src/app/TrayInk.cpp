/*
 * Picks a colour for the tray icon that can be seen on the panel behind it. trayForeground() asks
 * the X server for the colour the tray publishes, and panelAround() guesses the panel's colour
 * from the pixels beside the icon. Both wait for the server's replies and give an empty result
 * when something fails, which lets choose() fall through to its next source.
 */
#include "app/TrayInk.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "shared/base/BlockingCall.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

// xcb hands out replies allocated with malloc, which the caller must free; this frees them on
// every return path.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// The 1 asks for an existing atom only: a name no program has registered gives XCB_ATOM_NONE
// instead of being created. A failed request gives the same.
xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    Owned<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Relative luminance from 0 for black to 1 for white. Channels are made linear before they are
// weighted, so a mid grey of 0.5 comes out near 0.21, not 0.5.
double luminance(const QColor& colour) {
    auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// The order of the colours does not matter. Black on white gives 1.05 / 0.05 = 21, equal colours
// give 1, and the added 0.05 keeps the divisor above zero.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// The tray's own colour wins and is used as it is, with no contrast test; next comes the ink that
// suits the panel, and last the application's text colour, which knows nothing of the panel.
QColor TrayInk::choose(std::optional<QColor> trayForeground, std::optional<QColor> panel) {
    if (trayForeground) {
        return *trayForeground;
    }
    if (panel) {
        return against(*panel);
    }
    return QGuiApplication::palette().color(QPalette::WindowText);
}

// Compares the theme's two inks against the panel and takes the stronger; on a tie the ink meant
// for dark backgrounds wins.
QColor TrayInk::against(QColor panel) {
    const QColor onDark = Theme::inkColor().dark;
    const QColor onLight = Theme::inkColor().light;
    return contrast(onDark, panel) >= contrast(onLight, panel) ? onDark : onLight;
}

std::optional<QColor> TrayInk::trayForeground(xcb_connection_t* connection, int screen) {
    PRAVIO_BLOCKING_CALL("asking the X server for the tray's colours");
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        return std::nullopt;
    }
    // Each X screen has its own tray selection, so screen 0 asks for "_NET_SYSTEM_TRAY_S0". The
    // window owning it is the tray and carries the colour property.
    const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    const xcb_atom_t colours = atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colours == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr),
        &std::free);
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    // The length counts 32-bit units, so up to 48 bytes come back; the check below needs just the
    // 12 bytes of the first colour.
    Owned<xcb_get_property_reply_t> property(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, owner->owner, colours, XCB_ATOM_CARDINAL, 0, 12),
            nullptr),
        &std::free);
    // Twelve cardinals, 16 bits a channel: foreground, error, warning, success; the first three count.
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 3 * 4) {
        return std::nullopt;
    }
    // Points into the reply, so it is valid only while `property` lives.
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    return QColor::fromRgba64(static_cast<quint16>(values[0]), static_cast<quint16>(values[1]),
                              static_cast<quint16>(values[2]));
}

// Each strip beside the icon votes for its commonest colour, and the colour with the most votes is
// taken as the panel's. The icon must be given in pixels of the root window, the same as rootSize.
std::optional<QColor> TrayInk::panelAround(xcb_connection_t* connection, std::uint32_t root, QSize rootSize,
                                           QRect icon) {
    PRAVIO_BLOCKING_CALL("reading the screen beside the tray icon");
    if (icon.isEmpty() || connection == nullptr || xcb_connection_has_error(connection) != 0) {
        return std::nullopt;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const QRect screen(QPoint(0, 0), rootSize);
    // Thin strips on the four sides of the icon; the panel runs along two of them (the others may
    // lie off the screen or over the desktop beside a panel that is no thicker than its icons).
    constexpr int strip = 3;
    // QRect's right() and bottom() are the last pixels inside, hence the + 1. An icon of 22 by 22
    // at (100, 0) gets side strips at x 97 to 99 and 122 to 124, and the strip above it lies off
    // the screen.
    const QRect strips[] = {
        QRect(icon.left() - strip, icon.top(), strip, icon.height()),
        QRect(icon.right() + 1, icon.top(), strip, icon.height()),
        QRect(icon.left(), icon.top() - strip, icon.width(), strip),
        QRect(icon.left(), icon.bottom() + 1, icon.width(), strip),
    };
    std::map<QRgb, int> agreeing;
    for (const QRect& side : strips) {
        // The server refuses an image request that reaches outside the screen, so each strip is
        // cut to it and an empty one is skipped.
        const QRect shown = side.intersected(screen);
        if (shown.isEmpty()) {
            continue;
        }
        Owned<xcb_get_image_reply_t> image(
            xcb_get_image_reply(
                connection,
                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root,
                              static_cast<std::int16_t>(shown.x()), static_cast<std::int16_t>(shown.y()),
                              static_cast<std::uint16_t>(shown.width()),
                              static_cast<std::uint16_t>(shown.height()), ~0u),
                nullptr),
            &std::free);
        // Only the common true-colour screens: 24 or 32 bits deep, four bytes a pixel, red in the
        // high byte; any other reads as no panel.
        const std::size_t pixels = static_cast<std::size_t>(shown.width()) * shown.height();
        if (!image || (image->depth != 24 && image->depth != 32) ||
            static_cast<std::size_t>(xcb_get_image_data_length(image.get())) != pixels * 4) {
            continue;
        }
        const std::uint8_t* data = xcb_get_image_data(image.get());
        // The bytes come in the server's order, which may differ from this machine's, so each
        // pixel is put together byte by byte.
        const bool leastFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
        std::map<QRgb, int> counts;
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* p = data + i * 4;
            const std::uint32_t word = leastFirst ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                                        std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
                                                  : std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 |
                                                        std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
            // qRgb() sets full alpha, so the unused fourth byte cannot split one colour into
            // several counts.
            ++counts[qRgb(qRed(word), qGreen(word), qBlue(word))];
        }
        if (counts.empty()) {
            continue;
        }
        const auto commonest = std::max_element(
            counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        // One vote a strip, however many pixels it has, so a long strip over the desktop cannot
        // outweigh the others.
        ++agreeing[commonest->first];
    }
    if (agreeing.empty()) {
        return std::nullopt;
    }
    // If two strips see the panel and two see different desktop colours, the votes are 2, 1 and 1
    // and the panel wins. On a tie the lowest colour value is taken, as the map is sorted and
    // max_element keeps the first.
    const auto panel = std::max_element(agreeing.begin(), agreeing.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    return QColor::fromRgb(panel->first);
}

}  // namespace Pravio
