/*
 * Opens a connection to the X server, puts one top-level window on it and turns the replies and
 * events the server sends back into answers for tests. The constructor sets the properties first,
 * then maps the window and waits until the window manager has framed and listed it. Events pass
 * through nextEvent, which waitFor and collect share, so a close request is noted even when the
 * caller is waiting for something else. State questions such as rootRect, focus and netState are
 * separate round trips to the server and take nothing from the event queue.
 */
#include "support/x11/ControlTestWindow.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <vector>

#include "support/x11/TestWindow.h"

namespace Pravio::X11::Testing {

// When the display can't be opened, connection_ stays null and window_ stays XCB_NONE. The other
// methods that reach the server use connection_ unchecked, so they need a constructor that got
// past this point.
ControlTestWindow::ControlTestWindow(Options options) : connection_(X11Connection::open()) {
    if (!connection_) {
        return;
    }
    xcb_connection_t* c = connection_->get();
    window_ = xcb_generate_id(c);
    // The values must follow the order of the mask bits, lowest first: back pixel, then event
    // mask. Structure events are selected at creation because the wait for MapNotify below would
    // otherwise see nothing.
    const std::uint32_t values[] = {connection_->screen()->white_pixel,
                                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE |
                                        XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, connection_->root(), options.x, options.y,
                      options.width, options.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      connection_->screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_NAME"),
                        connection_->atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(options.title.size()),
                        options.title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(options.title.size()), options.title.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    // Format 32 in xcb means packed 4-byte items, so a uint32_t can be passed by address with a
    // count of 1.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    if (options.acceptsDelete) {
        // With this atom listed, the window manager asks for a close by a client message, which
        // nextEvent recognises.
        const xcb_atom_t protocols[] = {connection_->atom("WM_DELETE_WINDOW")};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("WM_PROTOCOLS"),
                            XCB_ATOM_ATOM, 32, 1, protocols);
    }
    if (!options.type.empty()) {
        const xcb_atom_t type = connection_->atom(options.type);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &type);
    }
    if (options.above) {
        // The state is written directly because the window isn't mapped yet. Once it is managed, a
        // change of state has to be asked for by a client message to the root.
        const xcb_atom_t above = connection_->atom("_NET_WM_STATE_ABOVE");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_STATE"),
                            XCB_ATOM_ATOM, 32, 1, &above);
    }
    if (options.strutTop) {
        // The order is left, right, top, bottom, then a start and end for each edge. Only the top
        // is reserved, over x from 0 to 2559. The older _NET_WM_STRUT takes just the first four
        // numbers, so the same array serves both.
        const std::uint32_t strut[12] = {0, 0, options.strutTop, 0, 0, 0, 0, 0, 0, 2559, 0, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, 12, strut);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, connection_->atom("_NET_WM_STRUT"),
                            XCB_ATOM_CARDINAL, 32, 4, strut);
    }
    // Without a position hint the window manager may place the window where it likes.
    xcb_size_hints_t hints{};
    // The 1 marks the position as chosen by the user, which window managers respect more than one
    // chosen by the program.
    xcb_icccm_size_hints_set_position(&hints, 1, options.x, options.y);
    xcb_icccm_size_hints_set_size(&hints, 1, options.width, options.height);
    if (options.fixedSize) {
        xcb_icccm_size_hints_set_min_size(&hints, options.width, options.height);
        xcb_icccm_size_hints_set_max_size(&hints, options.width, options.height);
    }
    xcb_icccm_set_wm_normal_hints(c, window_, &hints);
    xcb_map_window(c, window_);
    connection_->flush();
    // The mask strips the top bit, which marks events sent by another client. Events that come
    // before the MapNotify are consumed here, so a test doesn't find them later.
    waitFor([](const xcb_generic_event_t& event) { return (event.response_type & 0x7f) == XCB_MAP_NOTIFY; });
    // The window manager frames it; wait until its frame extents are set so positions are final.
    eventually([this] {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_->get(),
            xcb_get_property(connection_->get(), 0, window_, connection_->atom("_NET_FRAME_EXTENTS"),
                             XCB_ATOM_CARDINAL, 0, 4),
            nullptr));
        // Four 32-bit extents make 16 bytes; a property not yet set has length 0. Listing is
        // checked as well, because the two properties are written separately.
        return reply && xcb_get_property_value_length(reply.get()) == 16 && managed();
    });
}

ControlTestWindow::~ControlTestWindow() {
    if (connection_ && window_) {
        destroy();
    }
}

// Looks for the window in the root's _NET_CLIENT_LIST. A failed request counts as not managed,
// which also ends the wait in destroy.
bool ControlTestWindow::managed() {
    xcb_connection_t* c = connection_->get();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, connection_->root(), connection_->atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0,
                         4096),
        nullptr));
    if (!reply) {
        return false;
    }
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and a window id takes 4, so 12 bytes are three windows. An absent
    // property gives 0 and an empty search range.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(windows, windows + count, window_) != windows + count;
}

// The flush is needed because xcb only queues the request. window_ keeps its value, since managed
// still has to look for that id.
void ControlTestWindow::destroy() {
    xcb_destroy_window(connection_->get(), window_);
    connection_->flush();
    eventually([this] { return !managed(); });
}

// The window's own geometry is relative to its parent, which is the frame once it is managed. Its
// origin (0, 0) is therefore translated to the root, and only width and height come from the
// geometry. If either reply fails, the result is all zeros.
ControlTestWindow::Rect ControlTestWindow::rootRect() {
    xcb_connection_t* c = connection_->get();
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window_, connection_->root(), 0, 0), nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window_), nullptr));
    if (!origin || !geometry) {
        return {0, 0, 0, 0};
    }
    return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

bool ControlTestWindow::focus() {
    xcb_set_input_focus(connection_->get(), XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    connection_->flush();
    // Setting the focus has no reply, so the server is asked until it names this window. The
    // request fails on a window that isn't viewable, and the result is then false after the
    // timeout.
    return eventually([this] {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
        return reply && reply->focus == window_;
    });
}

ControlTestWindow::Event ControlTestWindow::nextEvent(std::chrono::steady_clock::time_point deadline) {
    xcb_connection_t* c = connection_->get();
    for (;;) {
        // The queue is looked at before the clock, so an event already received is returned even
        // when the deadline has passed.
        if (Event event{xcb_poll_for_event(c)}) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
                if (message->type == connection_->atom("WM_PROTOCOLS") &&
                    message->data.data32[0] == connection_->atom("WM_DELETE_WINDOW")) {
                    deleteRequested_ = true;
                }
            }
            return event;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is cut to whole milliseconds, so less than one counts as none. A broken
        // connection ends the wait at once, as no event can come from it.
        if (left.count() <= 0 || xcb_connection_has_error(c)) {
            return nullptr;
        }
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        // The result isn't needed: after data, a timeout or a signal the loop looks at the queue
        // and the clock again.
        poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

ControlTestWindow::Event ControlTestWindow::waitFor(
    const std::function<bool(const xcb_generic_event_t&)>& match, std::chrono::milliseconds timeout) {
    // One deadline covers the whole wait, so a stream of unwanted events can't prolong it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Event event = nextEvent(deadline)) {
        if (match(*event)) {
            return event;
        }
    }
    return nullptr;
}

std::vector<ControlTestWindow::Event> ControlTestWindow::collect(std::chrono::milliseconds quiet) {
    std::vector<Event> events;
    // Each event starts a new quiet period: with 300 ms, events at 0, 200 and 400 ms are all
    // collected and the wait ends at about 700 ms.
    while (Event event = nextEvent(std::chrono::steady_clock::now() + quiet)) {
        events.push_back(std::move(event));
    }
    return events;
}

std::uint32_t ControlTestWindow::keysymOf(const xcb_key_press_event_t& event) {
    xcb_connection_t* c = connection_->get();
    Reply<xcb_get_keyboard_mapping_reply_t> reply(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, event.detail, 1), nullptr));
    if (!reply) {
        return 0;
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int count = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    // Column 1 holds the shifted symbol and is used only if the key has one. With Shift, a key
    // mapped to (1, exclam) gives exclam, while a key with a lone Return still gives Return from
    // column 0.
    const int column = (event.state & XCB_MOD_MASK_SHIFT) && count > 1 && syms[1] != 0 ? 1 : 0;
    std::uint32_t sym = count > column ? syms[column] : 0;
    // Core rule for letters: a lower-case symbol alone, shifted, is its capital.
    if (column == 0 && (event.state & XCB_MOD_MASK_SHIFT) && sym >= 'a' && sym <= 'z') {
        // Latin letters have their ASCII codes as keysyms, so 'a' (97) becomes 'A' (65).
        sym -= 32;
    }
    return sym;
}

// Reads at most 64 atoms as they are at this moment; a caller that expects a change has to poll. A
// failed request and an absent property both give an empty list.
std::vector<xcb_atom_t> ControlTestWindow::netState() {
    xcb_connection_t* c = connection_->get();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window_, connection_->atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64),
        nullptr));
    if (!reply) {
        return {};
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    return {atoms, atoms + xcb_get_property_value_length(reply.get()) / 4};
}

// Uses the shared polling loop, but with this namespace's longer default timeout.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return Pravio::Testing::eventually(condition, timeout);
}

}  // namespace Pravio::X11::Testing
