#pragma once

#include <QColor>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shared/base/Executor.h"

namespace Pravio {

class SerialQueue;

// Reads what the tray glyph's ink follows: where the icon's window lies on the screen, the
// foreground colour the tray manager announces, and the panel's colour beside the icon. Each is a
// round trip to the X server, and the pixels beside the icon are an image of the screen: all of it
// is asked on a queue of the reader's own over an X connection of its own, and answered on the
// main queue. Made, asked and destroyed on the main queue.
class TrayPanelReader : public std::enable_shared_from_this<TrayPanelReader> {
public:
    struct Answer {
        // The icon's window in the screen's own pixels; none when it isn't on the screen (yet).
        std::optional<QRect> icon;
        std::optional<QColor> trayForeground;
        std::optional<QColor> panel;
    };

    // `display` is the X display the program's windows are on (DISPLAY when empty).
    static std::shared_ptr<TrayPanelReader> make(std::shared_ptr<Executor> main, std::string display = {});
    TrayPanelReader(std::shared_ptr<Executor> main, std::string display);
    // Never waits: a read under way ends on the reader's queue, which then ends alone.
    ~TrayPanelReader();

    TrayPanelReader(const TrayPanelReader&) = delete;
    TrayPanelReader& operator=(const TrayPanelReader&) = delete;

    // Reads for the icon shown by X window `iconWindow` (0: only the tray's colour), and calls
    // `done` on the main queue while the reader lives. Reads are answered in the order asked.
    void read(std::uint32_t iconWindow, std::function<void(const Answer&)> done);

    struct Worker;

private:
    std::shared_ptr<Executor> main_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<Worker> worker_;  // touched on queue_ only
};

}  // namespace Pravio
