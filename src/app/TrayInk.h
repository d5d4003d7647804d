#pragma once

#include <QColor>
#include <QRect>
#include <optional>

struct xcb_connection_t;

namespace Pravio {

// The colour the tray glyph is painted in, so that it reads on the panel it sits in: the tray's
// own foreground colour (_NET_SYSTEM_TRAY_COLORS) where the tray states one, else the theme's ink
// that contrasts most with the panel under the icon, else the application palette's text colour.
// Main thread.
struct TrayInk {
    // For the icon at `icon` (screen pixels; empty while the tray has not placed it).
    static QColor forIcon(QRect icon);

    // The theme's ink (of the dark or the light appearance) with the higher contrast on `panel`.
    static QColor against(QColor panel);

    // The foreground colour the tray manager of `screen` announces, if any.
    static std::optional<QColor> trayForeground(xcb_connection_t* connection, int screen);

    // The colour of the panel around `icon`, read from the screen beside it.
    static std::optional<QColor> panelAround(QRect icon);
};

}  // namespace Pravio
