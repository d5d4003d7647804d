/*
 * Finds the screen whose full geometry holds the mouse, then measures that screen's available
 * height.
 */
#include "shared/ui/ScreenArea.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace Pravio::ScreenArea {

double visibleHeightUnderMouse() {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        return 800;
    }
    const QPoint mouse = QCursor::pos();
    for (QScreen* screen : screens) {
        // The full geometry is tested, not the available one, so a mouse over a panel still finds
        // its screen.
        if (screen->geometry().contains(mouse)) {
            return screen->availableGeometry().height();
        }
    }
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->availableGeometry().height() : 800;
}

}  // namespace Pravio::ScreenArea
