#pragma once

#include <QRect>
#include <functional>
#include <memory>

namespace Pravio {

struct AppServices;

// The program's one window, which the tray item opens. Main thread only.
class AppWindow {
public:
    virtual ~AppWindow() = default;

    // A click on the tray icon: shows the window next to `anchor` (the icon's screen rectangle;
    // empty when the tray gives none, then near the cursor), or hides it when it is shown.
    virtual void toggle(QRect anchor) = 0;
    // Where the desktop has no tray: shows the window as an ordinary framed window instead.
    virtual void showNormalWindow() = 0;
    // Where the icon is now, asked at every placement (the panel may move it); an empty rectangle
    // keeps the one of the last click.
    virtual void setAnchorSource(std::function<QRect()> source) { (void)source; }
    // The icon may have moved: a shown window goes with it.
    virtual void checkAnchor() {}
};

// Makes the window from the program's services; the application calls it once, at launch.
using AppWindowFactory = std::function<std::unique_ptr<AppWindow>(const AppServices&)>;

}  // namespace Pravio
