/*
 * Creates a coloured window that tests can map, move, repaint and activate, and reads single
 * pixels back from the screen. Requests go out on connection_, and where the outcome depends on
 * the window manager, map, unmap and activate poll the server until it shows or time runs out.
 * With a paint delay, a second connection and a thread do the painting: fill stores the colour in
 * an atomic and provokes an exposure, and the thread answers it. The destructor destroys the
 * window first and then stops that thread.
 */
#include "support/x11/TestWindow.h"

#include <poll.h>

#include <cstring>
#include <thread>
#include <vector>

#include "host/x11/Ewmh.h"

namespace Pravio::Testing {

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the sleep that crosses the limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::optional<std::uint32_t> screenColour(X11::X11Connection& connection, int x, int y) {
    xcb_connection_t* c = connection.get();
    // Reading from the root gives what is visible at that point, whichever window it belongs to.
    // All planes are asked for.
    X11::Reply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(), std::int16_t(x),
                                          std::int16_t(y), 1, 1, ~0u),
                            nullptr));
    // Four bytes are one pixel at 32 bits each. A point outside the screen makes the request fail,
    // so there is no image at all.
    if (!image || xcb_get_image_data_length(image.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
    // Drops the top byte, which carries no colour at depth 24, so the result can be compared with
    // 0xRRGGBB.
    return pixel & 0xFFFFFF;
}

TestWindow::TestWindow(Options options) : connection_(X11::X11Connection::open()) {
    if (!connection_) {
        return;
    }
    xcb_connection_t* c = connection_->get();
    window_ = xcb_generate_id(c);
    colour_ = options.colour;
    const bool paints = options.paintDelay.has_value();
    // The first value serves either mask below: no background pixmap for a window painted by its
    // client, or the colour itself as the background pixel.
    const std::uint32_t values[] = {paints ? std::uint32_t(XCB_BACK_PIXMAP_NONE) : options.colour,
                                    XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, connection_->root(), std::int16_t(options.x),
                      std::int16_t(options.y), std::uint16_t(options.width), std::uint16_t(options.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, connection_->screen()->root_visual,
                      paints ? XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK : XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    if (paints) {
        // The window exists for the painter's connection once the server has answered a later request.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        paintDelay_ = *options.paintDelay;
        painter_ = X11::X11Connection::open();
        const std::uint32_t exposure = XCB_EVENT_MASK_EXPOSURE;
        // Event masks are kept for each client, so the painter has to select exposures on its own
        // connection.
        xcb_change_window_attributes(painter_->get(), window_, XCB_CW_EVENT_MASK, &exposure);
        // This round trip makes sure the selection is in force before the window is mapped;
        // otherwise the first exposure could be missed.
        free(xcb_get_input_focus_reply(painter_->get(), xcb_get_input_focus(painter_->get()), nullptr));
        // Must be set before the thread starts, or paint could find it false and return at once.
        painting_ = true;
        painterThread_ = std::thread([this] { paint(); });
    }
    // WM_NORMAL_HINTS with a user-given position and size, so the window lands where asked.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = std::uint32_t(options.x);
    hints[2] = std::uint32_t(options.y);
    hints[3] = std::uint32_t(options.width);
    hints[4] = std::uint32_t(options.height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, hints);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        std::uint32_t(options.wmClass.size()), options.wmClass.data());
    setTitleProperty("_NET_WM_NAME", "UTF8_STRING", options.title);
    if (options.pid) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &options.pid);
    }
    if (!options.windowType.empty()) {
        const xcb_atom_t type = connection_->atom(options.windowType);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &type);
    }
    // Mapping comes last because the window manager reads the hints and properties when it starts
    // to manage the window.
    if (options.map) {
        map();
    }
}

TestWindow::~TestWindow() {
    destroy();
    // A thread must be joined before its object goes, and this one uses painter_ and the atomics
    // until it ends. The join may take as long as one paint delay.
    if (painterThread_.joinable()) {
        painting_ = false;
        painterThread_.join();
    }
}

void TestWindow::paint() {
    xcb_connection_t* c = painter_->get();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window_, 0, nullptr);
    while (painting_ && !xcb_connection_has_error(c)) {
        // All exposures waiting now are gathered and painted together after one delay. Those that
        // arrive during the delay stay queued for the next round.
        std::vector<xcb_rectangle_t> exposed;
        while (X11::Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            if ((event->response_type & 0x7F) == XCB_EXPOSE) {
                const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event.get());
                exposed.push_back(
                    {std::int16_t(expose->x), std::int16_t(expose->y), expose->width, expose->height});
            }
        }
        if (exposed.empty()) {
            pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
            // Waits at most 20 ms, so a cleared painting_ is noticed even if no event comes.
            poll(&wait, 1, 20);
            continue;
        }
        std::this_thread::sleep_for(paintDelay_);
        // Read after the delay, so a fill made in the meantime is painted with its new colour.
        const std::uint32_t colour = colour_;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c, window_, gc, std::uint32_t(exposed.size()), exposed.data());
        xcb_flush(c);
    }
}

void TestWindow::fill(std::uint32_t colour) {
    xcb_connection_t* c = connection_->get();
    if (painter_) {
        // Its client paints the new colour once told the whole window is to be painted again.
        colour_ = colour;
        // Zero width and height mean up to the window's far edges. With no background the server
        // leaves the pixels alone, and the 1 asks it to send the exposure that wakes the painter.
        xcb_clear_area(c, 1, window_, 0, 0, 0, 0);
        xcb_flush(c);
        return;
    }
    // A new background pixel changes nothing on screen until an area is cleared, so the clear
    // repaints the whole window with it.
    xcb_change_window_attributes(c, window_, XCB_CW_BACK_PIXEL, &colour);
    xcb_clear_area(c, 0, window_, 0, 0, 0, 0);
    xcb_flush(c);
}

// The length is passed explicitly, so bytes may hold zeros or text that isn't valid in the given
// type.
void TestWindow::setTitleProperty(std::string_view property, std::string_view type, std::string_view bytes) {
    xcb_change_property(connection_->get(), XCB_PROP_MODE_REPLACE, window_, connection_->atom(property),
                        connection_->atom(type), 8, std::uint32_t(bytes.size()), bytes.data());
    xcb_flush(connection_->get());
}

void TestWindow::map() {
    xcb_map_window(connection_->get(), window_);
    xcb_flush(connection_->get());
    // Both are needed: being listed doesn't mean the frame is already on screen. Without a window
    // manager this waits the full 8 seconds and then returns without an error.
    eventually([this] { return isManaged() && isViewable(); }, std::chrono::seconds(8));
}

void TestWindow::unmap() {
    xcb_unmap_window(connection_->get(), window_);
    xcb_flush(connection_->get());
    eventually([this] { return !isViewable(); });
}

void TestWindow::destroy() {
    if (connection_ && !destroyed_) {
        destroyed_ = true;
        xcb_destroy_window(connection_->get(), window_);
        xcb_flush(connection_->get());
        // The reply comes only after the server has handled the destroy request, so the window is
        // gone when this returns. The flag above makes a second call, such as the destructor's, do
        // nothing.
        free(xcb_get_input_focus_reply(connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
    }
}

// Returns without waiting for the move. Negative coordinates survive the cast, as the server reads
// the 32 bits as signed.
void TestWindow::move(int x, int y) {
    const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y)};
    xcb_configure_window(connection_->get(), window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(connection_->get());
}

void TestWindow::activate() {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window_;
    event.type = connection_->atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;  // from a pager: obeyed without focus-stealing rules
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The message goes to the root with the substructure masks, which is how it reaches the window
    // manager rather than the window.
    xcb_send_event(connection_->get(), 0, connection_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_->get());
    X11::Ewmh ewmh(*connection_);
    eventually([&] { return ewmh.activeWindow() == window_; });
}

bool TestWindow::isManaged() {
    X11::Ewmh ewmh(*connection_);
    for (xcb_window_t listed : ewmh.clientListStacking()) {
        if (listed == window_) {
            return true;
        }
    }
    return false;
}

bool TestWindow::isViewable() {
    X11::Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_->get(), xcb_get_window_attributes(connection_->get(), window_), nullptr));
    // Viewable means that the window and all its ancestors are mapped, so an unmapped frame counts
    // as not viewable.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace Pravio::Testing
