#include "app/TrayInk.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    Owned<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

double luminance(const QColor& colour) {
    auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

QColor TrayInk::forIcon(QRect icon) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            if (const auto announced = trayForeground(x11->connection(), 0)) {
                return *announced;
            }
        }
    }
    if (const auto panel = panelAround(icon)) {
        return against(*panel);
    }
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QColor TrayInk::against(QColor panel) {
    const QColor onDark = Theme::inkColor().dark;
    const QColor onLight = Theme::inkColor().light;
    return contrast(onDark, panel) >= contrast(onLight, panel) ? onDark : onLight;
}

std::optional<QColor> TrayInk::trayForeground(xcb_connection_t* connection, int screen) {
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        return std::nullopt;
    }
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
    Owned<xcb_get_property_reply_t> property(
        xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, owner->owner, colours, XCB_ATOM_CARDINAL, 0, 12),
            nullptr),
        &std::free);
    // Twelve cardinals, 16 bits a channel: foreground, error, warning, success; the first three count.
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 3 * 4) {
        return std::nullopt;
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    return QColor::fromRgba64(static_cast<quint16>(values[0]), static_cast<quint16>(values[1]),
                              static_cast<quint16>(values[2]));
}

std::optional<QColor> TrayInk::panelAround(QRect icon) {
    if (icon.isEmpty()) {
        return std::nullopt;
    }
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (screen == nullptr) {
        return std::nullopt;
    }
    // Thin strips on the four sides of the icon; the panel runs along two of them (the others may
    // lie off the screen or over the desktop beside a panel that is no thicker than its icons).
    constexpr int strip = 3;
    const QRect strips[] = {
        QRect(icon.left() - strip, icon.top(), strip, icon.height()),
        QRect(icon.right() + 1, icon.top(), strip, icon.height()),
        QRect(icon.left(), icon.top() - strip, icon.width(), strip),
        QRect(icon.left(), icon.bottom() + 1, icon.width(), strip),
    };
    std::map<QRgb, int> agreeing;
    for (const QRect& side : strips) {
        const QRect shown = side.intersected(screen->geometry());
        if (shown.isEmpty()) {
            continue;
        }
        const QPoint origin = screen->geometry().topLeft();
        const QImage picture =
            screen
                ->grabWindow(0, shown.x() - origin.x(), shown.y() - origin.y(), shown.width(), shown.height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        std::map<QRgb, int> counts;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                ++counts[picture.pixel(x, y)];
            }
        }
        if (counts.empty()) {
            continue;
        }
        const auto commonest = std::max_element(
            counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        ++agreeing[commonest->first];
    }
    if (agreeing.empty()) {
        return std::nullopt;
    }
    const auto panel = std::max_element(agreeing.begin(), agreeing.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    return QColor::fromRgb(panel->first);
}

}  // namespace Pravio
