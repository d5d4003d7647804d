#include "app/TrayPanelReader.h"

#include <xcb/xcb.h>

#include "app/TrayInk.h"
#include "host/x11/X11Connection.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/SerialQueue.h"

namespace Pravio {

// The reader's X connection and what it asks with it, on the reader's queue.
struct TrayPanelReader::Worker {
    explicit Worker(std::string display) : display(std::move(display)) {}

    Answer read(std::uint32_t iconWindow);
    std::optional<QRect> iconPlace(std::uint32_t window);

    std::string display;
    std::unique_ptr<X11::X11Connection> connection;  // opened at the first read
};

TrayPanelReader::Answer TrayPanelReader::Worker::read(std::uint32_t iconWindow) {
    PRAVIO_BLOCKING_CALL("asking the X server about the tray icon and its panel");
    if (!connection || xcb_connection_has_error(connection->get()) != 0) {
        connection = X11::X11Connection::open(display.empty() ? nullptr : display.c_str());
    }
    if (!connection) {
        return {};
    }
    Answer answer;
    answer.trayForeground = TrayInk::trayForeground(connection->get(), 0);
    if (iconWindow != 0) {
        answer.icon = iconPlace(iconWindow);
    }
    // The panel counts only where the tray announces no colour of its own.
    if (answer.icon && !answer.trayForeground) {
        const xcb_screen_t* screen = connection->screen();
        answer.panel =
            TrayInk::panelAround(connection->get(), connection->root(),
                                 QSize(screen->width_in_pixels, screen->height_in_pixels), *answer.icon);
    }
    return answer;
}

std::optional<QRect> TrayPanelReader::Worker::iconPlace(std::uint32_t window) {
    xcb_connection_t* c = connection->get();
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    const auto geometryCookie = xcb_get_geometry(c, window);
    const auto placeCookie = xcb_translate_coordinates(c, window, connection->root(), 0, 0);
    X11::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    X11::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    X11::Reply<xcb_translate_coordinates_reply_t> place(
        xcb_translate_coordinates_reply(c, placeCookie, nullptr));
    // Until the tray has taken the window in and shown it, where it lies says nothing of the icon.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry || !place ||
        geometry->width == 0 || geometry->height == 0) {
        return std::nullopt;
    }
    return QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
}

std::shared_ptr<TrayPanelReader> TrayPanelReader::make(std::shared_ptr<Executor> main, std::string display) {
    return std::make_shared<TrayPanelReader>(std::move(main), std::move(display));
}

TrayPanelReader::TrayPanelReader(std::shared_ptr<Executor> main, std::string display)
    : main_(std::move(main)),
      queue_(std::make_shared<SerialQueue>("pravio.trayink")),
      worker_(std::make_shared<Worker>(std::move(display))) {}

TrayPanelReader::~TrayPanelReader() {
    // The queue's last reference goes in its own task, so the main queue never waits for a read
    // under way; the connection closes there too.
    SerialQueue& queue = *queue_;
    queue.post([queue = std::move(queue_), worker = std::move(worker_)]() mutable {
        worker.reset();
        queue.reset();
    });
}

void TrayPanelReader::read(std::uint32_t iconWindow, std::function<void(const Answer&)> done) {
    queue_->post([worker = worker_, main = main_, self = weak_from_this(), iconWindow,
                  done = std::move(done)]() mutable {
        Answer answer = worker->read(iconWindow);
        main->post([self, answer = std::move(answer), done = std::move(done)] {
            if (self.lock()) {
                done(answer);
            }
        });
    });
}

}  // namespace Pravio
