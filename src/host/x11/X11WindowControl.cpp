/*
 * Reads and steers other programs' windows by way of window properties and messages to the window
 * manager. Reading calls fetch properties through cardinals and text, and frameOf combines
 * geometry with decorations into the frame that the position, size and bounds calls share. Most
 * setters follow one pattern: check that the window exists, send a request through sendToRoot,
 * then poll the same reading calls in waitUntil until the change shows. The connection is the only
 * state kept, so every answer comes fresh from the server, and a window may vanish between two
 * calls.
 */
#include "host/x11/X11WindowControl.h"

#include <xcb/randr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "shared/base/BlockingCall.h"

namespace Pravio::X11 {
namespace {

constexpr auto applyTimeout = std::chrono::seconds(1);
constexpr auto applyPoll = std::chrono::milliseconds(10);
constexpr std::uint32_t sourcePager =
    2;  // EWMH source indication: a pager or another tool acting for the user
constexpr std::uint32_t northWestGravity = 1;
constexpr std::uint32_t iconicState = 3;
constexpr std::int64_t floatingLayer = 3;
constexpr std::int64_t dockLayer = 20;

// Waits for a reply and throws away the error, if any: a window that vanished is just none.
template <class Result, class Cookie>
Reply<Result> ask(xcb_connection_t* c, Result* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                  Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Reply<Result> reply(wait(c, cookie, &error));
    // The caller owns the error xcb hands back; it is null, which free accepts, when the request
    // succeeded.
    std::free(error);
    return reply;
}

// Rounds a width or height into 1 to 32767, so 640.6 becomes 641 and -5 becomes 1, since X has no
// windows of zero size. NaN and infinities become 1 first, because a clamp would let NaN through
// to the integer conversion.
double clampedExtent(double value) {
    return std::clamp(std::isfinite(value) ? std::round(value) : 1.0, 1.0, 32767.0);
}

// Keeps a coordinate within the signed 16 bits X uses for positions; NaN and infinities become 0.
std::int32_t clampedCoordinate(double value) {
    return static_cast<std::int32_t>(
        std::clamp(std::isfinite(value) ? std::round(value) : 0.0, -32768.0, 32767.0));
}

}  // namespace

std::unique_ptr<X11WindowControl> X11WindowControl::open(const char* display) {
    auto connection = X11Connection::open(display);
    if (!connection) {
        return nullptr;
    }
    return std::unique_ptr<X11WindowControl>(new X11WindowControl(std::move(connection)));
}

// Reads a property of 32-bit values, at most `count` of them. None means that the window is gone,
// the property is missing or it has another type or format; a property that exists but holds
// nothing gives an empty vector, so callers check for both.
std::optional<std::vector<std::uint32_t>> X11WindowControl::cardinals(xcb_window_t window,
                                                                      std::string_view property,
                                                                      xcb_atom_t type, std::uint32_t count) {
    xcb_connection_t* c = connection_->get();
    auto reply = ask(c, xcb_get_property_reply,
                     xcb_get_property(c, 0, window, connection_->atom(property), type, 0, count));
    if (!reply || reply->format != 32 || reply->type != type) {
        return std::nullopt;
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes are 3 values.
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<std::string> X11WindowControl::text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    xcb_connection_t* c = connection_->get();
    // The limit counts 32-bit units, so up to 16384 bytes of text are read.
    auto reply = ask(c, xcb_get_property_reply, xcb_get_property(c, 0, window, property, type, 0, 4096));
    if (!reply || reply->format != 8 || reply->type != type) {
        return std::nullopt;
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// The property lists windows from bottom to top, hence the reversal. A missing list comes back as
// empty, and raise relies on that.
std::vector<xcb_window_t> X11WindowControl::clientsFrontFirst() {
    auto stacking = cardinals(connection_->root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    if (!stacking) {
        return {};
    }
    return {stacking->rbegin(), stacking->rend()};
}

// None when the window carries no process ID. Compared with a plain pid, none is unequal, so such
// windows belong to no process in windows and focusedWindow.
std::optional<std::int32_t> X11WindowControl::pidOf(xcb_window_t window) {
    auto pid = cardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, 1);
    if (!pid || pid->empty()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(pid->front());
}

std::optional<ScreenRect> X11WindowControl::frameOf(xcb_window_t window) {
    xcb_connection_t* c = connection_->get();
    // Both requests go out before either reply is awaited, which costs one round trip instead of
    // two.
    const auto geometryCookie = xcb_get_geometry(c, window);
    // The geometry's own position is relative to the parent, which is often a decoration window,
    // so the client's corner is translated to root coordinates instead.
    const auto originCookie = xcb_translate_coordinates(c, window, connection_->root(), 0, 0);
    auto geometry = ask(c, xcb_get_geometry_reply, geometryCookie);
    auto origin = ask(c, xcb_translate_coordinates_reply, originCookie);
    if (!geometry || !origin) {
        return std::nullopt;
    }
    // Stay zero when the window manager sets no extents. A client of 800 by 600 at (104, 130) with
    // extents 4, 4, 30, 4 has its frame at (100, 100), 808 wide and 634 high.
    std::array<double, 4> extents{};  // left, right, top, bottom
    if (auto values = cardinals(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, 4);
        values && values->size() == 4) {
        std::copy(values->begin(), values->end(), extents.begin());
    }
    return ScreenRect{origin->dst_x - extents[0], origin->dst_y - extents[2],
                      geometry->width + extents[0] + extents[1], geometry->height + extents[2] + extents[3]};
}

bool X11WindowControl::hasState(xcb_window_t window, std::string_view state) {
    const auto states = cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    return states && std::find(states->begin(), states->end(), connection_->atom(state)) != states->end();
}

bool X11WindowControl::isActive(xcb_window_t window) {
    const auto active = cardinals(connection_->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 1);
    return active && !active->empty() && active->front() == window;
}

// Requests to the window manager go to the root window, under the two event masks it listens with
// there; `window` just names the window concerned.
void X11WindowControl::sendToRoot(xcb_window_t window, std::string_view type,
                                  std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = connection_->atom(type);
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(connection_->get(), 0, connection_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // xcb buffers requests, and activate returns without asking for a reply, so its message could
    // otherwise stay unsent.
    connection_->flush();
}

// Polls `applied`, at least once, until it holds or the time-out passes. The round trips inside
// `applied` come on top, so the wait can run somewhat over a second. False means the change wasn't
// seen in time; the window manager may still carry it out later.
bool X11WindowControl::waitUntil(const std::function<bool()>& applied) {
    PRAVIO_BLOCKING_CALL("waiting for the window manager");
    const auto deadline = std::chrono::steady_clock::now() + applyTimeout;
    while (!applied()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(applyPoll);
    }
    return true;
}

// Front window first, which activate depends on. None means the window manager publishes no list;
// an empty vector means the process has no listed window.
std::optional<std::vector<WindowElement>> X11WindowControl::windows(std::int32_t pid, double) {
    const auto clients = cardinals(connection_->root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    if (!clients) {
        return std::nullopt;
    }
    std::vector<WindowElement> found;
    for (auto client = clients->rbegin(); client != clients->rend(); ++client) {
        if (pidOf(*client) == pid) {
            found.push_back(*client);
        }
    }
    return found;
}

std::optional<WindowElement> X11WindowControl::focusedWindow(std::int32_t pid, double) {
    const auto active = cardinals(connection_->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 1);
    // The property can exist and still name no window, so XCB_NONE is ruled out before asking for
    // its process.
    if (!active || active->empty() || active->front() == XCB_NONE || pidOf(active->front()) != pid) {
        return std::nullopt;
    }
    return active->front();
}

std::optional<ScreenPoint> X11WindowControl::position(WindowElement window) {
    const auto frame = frameOf(window);
    if (!frame) {
        return std::nullopt;
    }
    return ScreenPoint{frame->x, frame->y};
}

std::optional<ScreenSize> X11WindowControl::size(WindowElement window) {
    const auto frame = frameOf(window);
    if (!frame) {
        return std::nullopt;
    }
    return ScreenSize{frame->width, frame->height};
}

std::optional<std::string> X11WindowControl::title(WindowElement window) {
    // An existing but empty _NET_WM_NAME still counts as the title; the older WM_NAME is tried
    // just when the UTF-8 one can't be read, and is accepted only as type STRING.
    if (auto name = text(window, connection_->atom("_NET_WM_NAME"), connection_->atom("UTF8_STRING"))) {
        return name;
    }
    return text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
}

std::optional<bool> X11WindowControl::flag(WindowElement window, WindowFlag which) {
    // Tells a vanished window, which answers none, from one that merely lacks the state and
    // answers false.
    if (!frameOf(window)) {
        return std::nullopt;
    }
    switch (which) {
        case WindowFlag::fullScreen:
            return hasState(window, "_NET_WM_STATE_FULLSCREEN");
        case WindowFlag::minimized: {
            // The WM_STATE property has an atom of the same name as its type, and its first value
            // is the state.
            const auto wmState = cardinals(window, "WM_STATE", connection_->atom("WM_STATE"), 2);
            return hasState(window, "_NET_WM_STATE_HIDDEN") ||
                   (wmState && !wmState->empty() && wmState->front() == iconicState);
        }
        case WindowFlag::main:
            return isActive(window);
    }
    return std::nullopt;
}

// The first value packs the gravity in the low bits, the flags for the fields in use from bit 8
// and the source from bit 12: setPosition sends 0x2301 and setSize 0x2C01. North-west gravity
// makes x and y the frame's corner, not the client's. Negative coordinates travel as two's
// complement, so -10 is sent as 0xFFFFFFF6.
void X11WindowControl::moveResize(xcb_window_t window, std::uint32_t flags, const ScreenRect& frame) {
    sendToRoot(window, "_NET_MOVERESIZE_WINDOW",
               {northWestGravity | flags | (sourcePager << 12),
                static_cast<std::uint32_t>(clampedCoordinate(frame.x)),
                static_cast<std::uint32_t>(clampedCoordinate(frame.y)),
                static_cast<std::uint32_t>(frame.width), static_cast<std::uint32_t>(frame.height)});
}

bool X11WindowControl::setPosition(WindowElement window, ScreenPoint origin) {
    const auto before = frameOf(window);
    if (!before) {
        return false;
    }
    // Rounded and clamped before the comparison, as the request will be. A window already there
    // returns at once; nothing would change, and the wait below would run to its time-out.
    const ScreenPoint target{double(clampedCoordinate(origin.x)), double(clampedCoordinate(origin.y))};
    if (before->x == target.x && before->y == target.y) {
        return true;
    }
    moveResize(window, (1u << 8) | (1u << 9), {target.x, target.y, 0, 0});
    // Any move away from the old position counts, not just arrival at the target, because a window
    // manager may adjust the place. A window that vanishes ends the wait as success too.
    return waitUntil([&] {
        const auto now = frameOf(window);
        return !now || now->x != before->x || now->y != before->y;
    });
}

bool X11WindowControl::setSize(WindowElement window, ScreenSize size) {
    const auto before = frameOf(window);
    auto geometry =
        ask(connection_->get(), xcb_get_geometry_reply, xcb_get_geometry(connection_->get(), window));
    if (!before || !geometry) {
        return false;
    }
    // The request names the client's own size; the decorations take the rest of the frame.
    const double decorationWidth = before->width - geometry->width;
    const double decorationHeight = before->height - geometry->height;
    // With a frame of 808 by 634 around a client of 800 by 600, asking for 1000 by 700 requests a
    // client of 992 by 666. A size smaller than the decorations ends up as 1.
    const double width = clampedExtent(size.width - decorationWidth);
    const double height = clampedExtent(size.height - decorationHeight);
    if (width == geometry->width && height == geometry->height) {
        return true;
    }
    moveResize(window, (1u << 10) | (1u << 11), {0, 0, width, height});
    // Compared with the old frame and not the requested size, since a window manager may apply a
    // client's size steps or limits.
    return waitUntil([&] {
        const auto now = frameOf(window);
        return !now || now->width != before->width || now->height != before->height;
    });
}

bool X11WindowControl::setFlag(WindowElement window, WindowFlag which, bool value) {
    if (!frameOf(window)) {
        return false;
    }
    switch (which) {
        case WindowFlag::fullScreen:
            // The first value is the action, 1 to add the state and 0 to remove it; the zero after
            // the atom means no second state.
            sendToRoot(window, "_NET_WM_STATE",
                       {value ? 1u : 0u, connection_->atom("_NET_WM_STATE_FULLSCREEN"), 0, sourcePager, 0});
            break;
        case WindowFlag::minimized:
            if (value) {
                sendToRoot(window, "WM_CHANGE_STATE", {iconicState, 0, 0, 0, 0});
            } else {
                // WM_CHANGE_STATE asks just for the iconic state, so restoring goes through
                // activation, and the window is also asked to become the active one.
                sendToRoot(window, "_NET_ACTIVE_WINDOW", {sourcePager, XCB_CURRENT_TIME, 0, 0, 0});
            }
            break;
        case WindowFlag::main:
            if (!value) {
                return false;  // nothing to ask: another window becomes main by being activated
            }
            sendToRoot(window, "_NET_ACTIVE_WINDOW", {sourcePager, XCB_CURRENT_TIME, 0, 0, 0});
            break;
    }
    // flag gives none once the window is gone, and value_or then counts the request as done rather
    // than waiting out the time-out.
    return waitUntil([&] { return flag(window, which).value_or(value) == value; });
}

bool X11WindowControl::raise(WindowElement window) {
    if (!frameOf(window)) {
        return false;
    }
    // With no sibling named, "above" means the top of the whole stack.
    sendToRoot(window, "_NET_RESTACK_WINDOW", {sourcePager, XCB_NONE, XCB_STACK_MODE_ABOVE, 0, 0});
    return waitUntil([&] {
        const auto clients = clientsFrontFirst();
        // Without a stacking list there is nothing to check against, so the request counts as
        // carried out.
        return clients.empty() || clients.front() == window;
    });
}

bool X11WindowControl::pressClose(WindowElement window) {
    const auto protocols = cardinals(window, "WM_PROTOCOLS", XCB_ATOM_ATOM);
    const xcb_atom_t deleteWindow = connection_->atom("WM_DELETE_WINDOW");
    // A window that doesn't announce this protocol wouldn't understand the message, so nothing is
    // sent and the caller gets false.
    if (!protocols || std::find(protocols->begin(), protocols->end(), deleteWindow) == protocols->end()) {
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = connection_->atom("WM_PROTOCOLS");
    event.data.data32[0] = deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the window itself and not the root: with an empty event mask, X delivers it to the
    // client that created the window.
    xcb_send_event(connection_->get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    connection_->flush();
    // True means that the request was sent, not that the window closed; the program may first ask
    // its user about unsaved work.
    return true;
}

bool X11WindowControl::activate(std::int32_t pid) {
    const auto own = windows(pid, 0);
    if (!own || own->empty()) {
        return false;
    }
    // Only the frontmost window of the process is activated, and the result doesn't wait for the
    // window manager.
    sendToRoot(own->front(), "_NET_ACTIVE_WINDOW", {sourcePager, XCB_CURRENT_TIME, 0, 0, 0});
    return true;
}

std::optional<ScreenRect> X11WindowControl::windowBounds(std::uint32_t windowNumber) {
    return frameOf(windowNumber);
}

std::optional<std::vector<WindowListEntry>> X11WindowControl::onScreenWindows() {
    const auto stacking = cardinals(connection_->root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    if (!stacking) {
        return std::nullopt;
    }
    xcb_connection_t* c = connection_->get();
    std::vector<WindowListEntry> entries;
    // Walks from the top of the stack down, so the entries come out front first.
    for (auto client = stacking->rbegin(); client != stacking->rend(); ++client) {
        auto attributes = ask(c, xcb_get_window_attributes_reply, xcb_get_window_attributes(c, *client));
        // Leaves out windows that are unmapped or have an unmapped ancestor, and those that
        // vanished since the list was read.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        const auto types =
            cardinals(*client, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM).value_or(std::vector<std::uint32_t>{});
        auto typed = [&](std::string_view name) {
            return std::find(types.begin(), types.end(), connection_->atom(name)) != types.end();
        };
        if (typed("_NET_WM_WINDOW_TYPE_DESKTOP")) {
            continue;
        }
        // A window without a type stays on layer 0. The dock type is tested first, so a dock that
        // is also kept above gets 20, not 3.
        std::int64_t layer = 0;
        if (typed("_NET_WM_WINDOW_TYPE_DOCK")) {
            layer = dockLayer;
        } else if (typed("_NET_WM_WINDOW_TYPE_UTILITY") || typed("_NET_WM_WINDOW_TYPE_TOOLBAR") ||
                   typed("_NET_WM_WINDOW_TYPE_MENU") || typed("_NET_WM_WINDOW_TYPE_SPLASH") ||
                   typed("_NET_WM_WINDOW_TYPE_NOTIFICATION") || hasState(*client, "_NET_WM_STATE_ABOVE")) {
            layer = floatingLayer;
        }
        // The window can still vanish after the checks above, and is then left out.
        if (const auto frame = frameOf(*client)) {
            entries.push_back({layer, *frame, *client});
        }
    }
    return entries;
}

std::vector<ScreenFrames> X11WindowControl::screens() {
    xcb_connection_t* c = connection_->get();
    std::vector<ScreenFrames> found;
    if (connection_->hasExtension(&xcb_randr_id)) {
        // The last argument asks for active monitors only. A server whose RandR lacks this request
        // answers with an error, which leaves the list empty for the fallback below.
        if (auto monitors =
                ask(c, xcb_randr_get_monitors_reply, xcb_randr_get_monitors(c, connection_->root(), 1))) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const ScreenRect frame{double(it.data->x), double(it.data->y), double(it.data->width),
                                       double(it.data->height)};
                // The primary monitor goes to the front, and the others keep the server's order
                // behind it.
                if (it.data->primary) {
                    found.insert(found.begin(), {frame, frame});
                } else {
                    found.push_back({frame, frame});
                }
            }
        }
    }
    // Without monitors the whole X screen stands in as one, so the result is never empty.
    if (found.empty()) {
        const ScreenRect whole{0, 0, double(connection_->screen()->width_in_pixels),
                               double(connection_->screen()->height_in_pixels)};
        found.push_back({whole, whole});
    }
    // The work area of the current desktop leaves out panels and docks; on each monitor the
    // visible frame is its part of that area.
    const auto desktop = cardinals(connection_->root(), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, 1);
    const auto areas = cardinals(connection_->root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL);
    const std::size_t index = desktop && !desktop->empty() ? desktop->front() : 0;
    // Each desktop has four values: x, y, width and height. Desktop 2 uses values 8 to 11, so at
    // least 12 must be there; a shorter list leaves the visible frames equal to the full ones.
    if (areas && areas->size() >= (index + 1) * 4) {
        const ScreenRect area{double((*areas)[index * 4]), double((*areas)[index * 4 + 1]),
                              double((*areas)[index * 4 + 2]), double((*areas)[index * 4 + 3])};
        for (auto& screen : found) {
            // A work area at (0, 30) of 3840 by 1050 cuts a monitor at (1920, 0) of 1920 by 1080
            // down to (1920, 30), 1920 by 1050.
            const double left = std::max(screen.frame.minX(), area.minX());
            const double top = std::max(screen.frame.minY(), area.minY());
            const double right = std::min(screen.frame.maxX(), area.maxX());
            const double bottom = std::min(screen.frame.maxY(), area.maxY());
            // A monitor that doesn't overlap the work area keeps its full frame, so no visible
            // frame gets a zero or negative size here.
            if (right > left && bottom > top) {
                screen.visibleFrame = {left, top, right - left, bottom - top};
            }
        }
    }
    return found;
}

}  // namespace Pravio::X11
