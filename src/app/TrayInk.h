#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace Pravio {

// The colour the tray glyph is painted in, so that it reads on the panel it sits in: the tray's
// own foreground colour (_NET_SYSTEM_TRAY_COLORS) where the tray states one, else the theme's ink
// that contrasts most with the panel under the icon, else the application palette's text colour.
// The choice and the theme's inks are the main thread's; what it is chosen from is asked of the X
// server, which is never done there (TrayPanelReader asks).
struct TrayInk {
    // From what the tray announces and the panel beside the icon, either unknown.
    static QColor choose(std::optional<QColor> trayForeground, std::optional<QColor> panel);

    // The theme's ink (of the dark or the light appearance) with the higher contrast on `panel`.
    static QColor against(QColor panel);

    // The foreground colour the tray manager of `screen` announces, if any. Waits for the server.
    static std::optional<QColor> trayForeground(xcb_connection_t* connection, int screen);

    // The colour of the panel around `icon` (the root window's pixels, on a root of `rootSize`),
    // read from the screen beside it. Waits for the server.
    static std::optional<QColor> panelAround(xcb_connection_t* connection, std::uint32_t root, QSize rootSize,
                                             QRect icon);
};

}  // namespace Pravio
