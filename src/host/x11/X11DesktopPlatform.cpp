/*
 * Lists the desktop's windows, applications and monitors, and takes still pictures of a window or
 * a monitor. The three public calls that talk to the server hold one mutex throughout, since they
 * share a connection, its event queue and the table of desktop files. The connection is opened on
 * demand and replaced once broken. Pictures are grabbed from the server, then scaled into a buffer
 * of the size asked for. Window pictures go through a temporary redirection that has to be undone
 * before the call returns.
 */
#include "host/x11/X11DesktopPlatform.h"

#include <gio/gdesktopappinfo.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/composite.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "host/capture/CaptureError.h"
#include "host/x11/ClientGeometry.h"
#include "host/x11/Ewmh.h"
#include "host/x11/ExcludedWindows.h"
#include "host/x11/ImageGrabber.h"
#include "host/x11/PendingPaint.h"
#include "host/x11/RandRMonitors.h"
#include "host/x11/X11Damage.h"
#include "shared/base/Log.h"

namespace Pravio::X11 {
namespace {

std::string lower(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for the negative values a
    // plain char can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// The desktop file with this id, when one is installed.
std::optional<std::pair<std::string, std::string>> desktopFile(const std::string& id) {
    // GLib gives null for an id that has no desktop file; otherwise the object is ours to release.
    std::unique_ptr<GDesktopAppInfo, ObjectUnref> info(g_desktop_app_info_new(id.c_str()));
    if (!info) {
        return std::nullopt;
    }
    const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
    return std::pair{id, std::string(name ? name : id)};
}

// Window types that belong to the desktop itself rather than to an application's windows.
constexpr const char* desktopTypes[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP",    "_NET_WM_WINDOW_TYPE_DOCK",   "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",       "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",    "_NET_WM_WINDOW_TYPE_DND",    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_COMBO",
};

// How long a covered window's client is given to paint what its redirection exposed; one that
// doesn't answer in time is read as its pixmap stands.
constexpr auto repaintPatience = std::chrono::seconds(1);

// Takes in what the connection has read: exposures of the client window (they name what its
// client must paint, in its own coordinates) and drawing on the toplevel. Anything else, and
// without `pending` everything, is dropped.
void follow(X11Connection& x, const X11Damage* damage, xcb_window_t client, std::pair<int, int> offset,
            PendingPaint* pending) {
    // Runs until xcb has no more events to give and never waits. Without `pending` it still takes
    // them all, which is how windowImage() empties the queue.
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(x.get())}) {
        if (!pending) {
            continue;
        }
        if (damage && damage->isNotice(*event)) {
            pending->painted(X11Damage::area(*event));
        } else if ((event->response_type & 0x7F) == XCB_EXPOSE) {
            const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event.get());
            if (expose->window == client) {
                // Damage is reported in the toplevel's coordinates, so exposures are moved into
                // them: with the client at (4, 28), one at (10, 10) is noted at (14, 38).
                pending->exposed(
                    {expose->x + offset.first, expose->y + offset.second, expose->width, expose->height});
            }
        }
    }
}

void roundTrip(X11Connection& x) {
    // The request matters only for having a reply: once it is here, the server has handled all we
    // sent before, and the events from that have been read into xcb's queue. On a broken
    // connection the reply is null, which free accepts.
    free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

// Waits until nothing is owed, the connection breaks or the patience runs out.
void awaitPaint(X11Connection& x, const X11Damage& damage, xcb_window_t client, std::pair<int, int> offset,
                PendingPaint& pending) {
    xcb_connection_t* c = x.get();
    // One deadline for the whole wait, however many events come in between.
    const auto until = std::chrono::steady_clock::now() + repaintPatience;
    while (pending.owed() && !xcb_connection_has_error(c)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        // Nothing may stay in our output buffer while we sleep, or the server might not yet know
        // what we are waiting for.
        xcb_flush(c);
        pollfd wait{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&wait, 1, static_cast<int>(left.count()));
        follow(x, &damage, client, offset, &pending);
    }
}

PixelBuffer scaled(const ImageView& image, int width, int height) {
    PixelBuffer picture = PixelBuffer::make(PixelFormat::bgra, width, height);
    libyuv::ARGBScale(image.data, image.stride, image.width, image.height, picture.plane(0),
                      picture.stride(0), width, height, libyuv::kFilterBox);
    static const std::vector<std::uint8_t> opaque(16384, 0xFF);
    // The fourth byte of a window's pixel often carries no alpha, so the picture is made opaque. A
    // source stride of 0 uses the same row of 0xFF for every line, and the width is capped at that
    // row's 16384 bytes to keep the read inside it.
    libyuv::ARGBCopyYToAlpha(opaque.data(), 0, picture.plane(0), picture.stride(0),
                             std::min<int>(width, 16384), height);
    return picture;
}

}  // namespace

X11DesktopPlatform::X11DesktopPlatform(std::string display) : display_(std::move(display)) {}
X11DesktopPlatform::~X11DesktopPlatform() = default;

int X11DesktopPlatform::processID() const {
    return static_cast<int>(getpid());
}

// Null when the display can't be opened; the next call tries again. Call it with mutex_ held, and
// don't keep the pointer past the lock, as a later call may replace a broken connection.
X11Connection* X11DesktopPlatform::connection() {
    if (connection_ && xcb_connection_has_error(connection_->get())) {
        connection_.reset();
    }
    if (!connection_) {
        connection_ = X11Connection::open(display_.empty() ? nullptr : display_.c_str());
    }
    return connection_.get();
}

// Finds the application behind a window, from the surest sign to the weakest: the application id
// it states, a desktop file that claims its window class, a desktop file named like the class, and
// last the class itself. Empty when the window gives neither.
X11DesktopPlatform::Application X11DesktopPlatform::applicationFor(
    const std::optional<std::pair<std::string, std::string>>& wmClass,
    const std::optional<std::string>& applicationID) {
    // Going through all desktop files is slow, so it is done once per platform. Files installed
    // later are still found by their id below, though not by the window class they claim.
    if (!desktopFilesRead_) {
        desktopFilesRead_ = true;
        GList* all = g_app_info_get_all();
        for (GList* item = all; item; item = item->next) {
            auto* info = G_APP_INFO(item->data);
            if (!G_IS_DESKTOP_APP_INFO(info)) {
                continue;
            }
            const char* wm = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info));
            const char* id = g_app_info_get_id(info);
            const char* name = g_app_info_get_name(info);
            if (wm && id) {
                // Where two files claim the same class, emplace keeps the first. Keys are in lower
                // case, and lookups lower theirs to match.
                byWMClass_.emplace(lower(wm), Application{id, name ? name : id});
            }
        }
        // The list and each object in it are ours to release.
        g_list_free_full(all, g_object_unref);
    }
    if (applicationID && !applicationID->empty()) {
        if (auto file = desktopFile(*applicationID + ".desktop")) {
            return {file->first, file->second};
        }
    }
    if (wmClass) {
        // The second half of the pair goes first, then the first half. For {"editor",
        // "TextEditor"} the table is asked for "texteditor", then the files TextEditor.desktop and
        // texteditor.desktop are tried, and only then the same for "editor".
        for (const std::string& key : {wmClass->second, wmClass->first}) {
            if (key.empty()) {
                continue;
            }
            if (auto found = byWMClass_.find(lower(key)); found != byWMClass_.end()) {
                return found->second;
            }
            for (const std::string& id : {key + ".desktop", lower(key) + ".desktop"}) {
                if (auto file = desktopFile(id)) {
                    return {file->first, file->second};
                }
            }
        }
        // No desktop file: the class stands in as the application's id and name.
        const std::string& klass = wmClass->second.empty() ? wmClass->first : wmClass->second;
        return {klass, klass};
    }
    return {};
}

DesktopPlatform::ListingResult X11DesktopPlatform::list() {
    std::lock_guard lock(mutex_);
    // Comes before the connection is tried, because an X display may well answer in a Wayland
    // session.
    if (isWaylandSession()) {
        return {std::nullopt, std::error_code(CaptureError::userDeclined).message()};
    }
    X11Connection* x = connection();
    if (!x) {
        return {std::nullopt, "the X display can't be opened"};
    }
    Ewmh ewmh(*x);
    std::vector<xcb_window_t> clients = ewmh.clientListStacking();
    std::reverse(clients.begin(), clients.end());  // the server lists bottom to top

    // The seven property requests of one window, kept at the same index as the window in
    // `clients`.
    struct Requests {
        xcb_get_property_cookie_t netName, name, pid, type, state, wmClass, gtkID;
    };
    std::vector<Requests> requests;
    // All requests go out before the first reply is read, so the server's delay is paid about once
    // for them. Waiting for each in turn would make 280 waits for 40 windows.
    for (xcb_window_t client : clients) {
        requests.push_back({ewmh.request(client, "_NET_WM_NAME", x->atom("UTF8_STRING"), 1024),
                            ewmh.request(client, "WM_NAME", XCB_GET_PROPERTY_TYPE_ANY, 1024),
                            ewmh.request(client, "_NET_WM_PID", XCB_ATOM_CARDINAL, 1),
                            ewmh.request(client, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32),
                            ewmh.request(client, "_NET_WM_STATE", XCB_ATOM_ATOM, 32),
                            ewmh.request(client, "WM_CLASS", XCB_ATOM_STRING, 256),
                            ewmh.request(client, "_GTK_APPLICATION_ID", x->atom("UTF8_STRING"), 256)});
    }
    std::set<xcb_atom_t> layered;
    for (const char* type : desktopTypes) {
        layered.insert(x->atom(type));
    }
    const xcb_atom_t hidden = x->atom("_NET_WM_STATE_HIDDEN");

    Listing listing;
    std::map<int, ShareableApplication> applications;
    std::map<xcb_window_t, int> pids;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const xcb_window_t client = clients[i];
        bool invalid = false;
        std::optional<std::string> title = ewmh.text(ewmh.reply(requests[i].netName).get(), &invalid);
        // Taken even when the newer name will do: xcb holds on to a reply until someone collects
        // it. For the same reason all seven are read before a vanished window is skipped below.
        auto oldName = ewmh.reply(requests[i].name);
        if (!title) {
            title = ewmh.text(oldName.get(), &invalid);
        }
        const std::optional<std::uint32_t> pid = Ewmh::value(ewmh.reply(requests[i].pid).get());
        const std::vector<std::uint32_t> types = Ewmh::values(ewmh.reply(requests[i].type).get());
        const std::vector<std::uint32_t> states = Ewmh::values(ewmh.reply(requests[i].state).get());
        const auto wmClass = Ewmh::wmClass(ewmh.reply(requests[i].wmClass).get());
        const auto gtkID = Ewmh::bytes(ewmh.reply(requests[i].gtkID).get());
        const std::optional<ClientGeometry> geometry = ClientGeometry::read(*x, client);
        if (!geometry) {
            continue;  // gone since the list was read
        }
        // The set remembers windows already reported, so repeated listings log each one once.
        if (invalid && reportedTitles_.insert(client).second) {
            log("Catalog: window " + std::to_string(client) +
                " has a title that is not UTF-8; shown with replacements");
        }
        ShareableWindow window;
        window.windowID = client;
        window.frame = geometry->frame;
        window.title = title;
        // Layer 1 marks the desktop's own windows, 0 an application's; one matching type among
        // those the window states is enough.
        window.windowLayer = std::any_of(types.begin(), types.end(),
                                         [&](std::uint32_t type) { return layered.contains(type); })
                                 ? 1
                                 : 0;
        // Being viewable isn't enough, as the hidden state can be set on a window that is still
        // mapped.
        window.isOnScreen =
            geometry->viewable && std::find(states.begin(), states.end(), hidden) == states.end();
        if (pid || wmClass) {
            const Application application = applicationFor(wmClass, gtkID);
            // A window that states only its class gets process 0. It keeps its owner but adds
            // nothing to the list of applications, which goes by process.
            ShareableApplication owner{pid ? int(*pid) : 0, application.id, application.name};
            window.owningApplication = owner;
            if (pid) {
                // The first window seen for a process names it; the list was reversed, so that is
                // the topmost one.
                applications.emplace(owner.processID, owner);
                pids[client] = owner.processID;
            }
        }
        listing.content.windows.push_back(std::move(window));
    }
    for (auto& [pid, application] : applications) {
        listing.content.applications.push_back(application);
    }
    if (auto active = ewmh.activeWindow()) {
        // An active window that wasn't listed, or that states no process, leaves the frontmost
        // process unset.
        if (auto found = pids.find(*active); found != pids.end()) {
            listing.frontmostProcessID = found->second;
        }
    }
    const std::vector<RandRMonitor> monitors = RandRMonitors::list(*x);
    for (const RandRMonitor& monitor : monitors) {
        listing.content.displays.push_back(
            {monitor.name, int(monitor.frame.width), int(monitor.frame.height), monitor.frame});
        // One X pixel is one point: the scale is always 1.
        listing.screens.push_back({monitor.name, monitor.label, 1.0});
        if (monitor.primary && !listing.mainDisplayID) {
            listing.mainDisplayID = monitor.name;
        }
    }
    // With no monitor marked primary the first one stands in; only an empty list leaves the main
    // display unset.
    if (!listing.mainDisplayID && !monitors.empty()) {
        listing.mainDisplayID = monitors.front().name;
    }
    return {std::move(listing), {}};
}

// Gives an empty buffer when Composite is lacking, when the window is gone or not viewable, or
// when the grab fails.
PixelBuffer X11DesktopPlatform::windowImage(const ShareableWindow& window, int width, int height) {
    std::lock_guard lock(mutex_);
    X11Connection* x = connection();
    if (!x || !x->hasExtension(&xcb_composite_id)) {
        return {};
    }
    xcb_connection_t* c = x->get();
    Reply<xcb_composite_query_version_reply_t> version(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    const std::optional<ClientGeometry> geometry = ClientGeometry::read(*x, window.windowID);
    if (!version || !geometry || !geometry->viewable) {
        return {};
    }
    // Leftovers of an earlier picture mean nothing for this one.
    follow(*x, nullptr, XCB_WINDOW_NONE, {}, nullptr);
    // Redirected, a window covered by others is exposed where they lay and shows them in its
    // pixmap until its client has painted there again; one the server fills itself is painted as
    // it is exposed. Drawing is watched from before the redirect, so none is missed.
    const std::uint32_t exposure = XCB_EVENT_MASK_EXPOSURE;
    // Event masks are kept per client, so this leaves the application's own selection on its
    // window alone.
    xcb_change_window_attributes(c, geometry->client, XCB_CW_EVENT_MASK, &exposure);
    X11Damage damage(*x);
    if (damage.available()) {
        damage.watch(geometry->toplevel);
    }
    xcb_composite_redirect_window(c, geometry->toplevel, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // A window has a pixmap of its own only while redirected, so the name is asked for after the
    // redirect. The name keeps that pixmap alive until it is freed below.
    xcb_composite_name_window_pixmap(c, geometry->toplevel, pixmap);
    // Every exposure the redirect made has come once the server has answered a later request.
    roundTrip(*x);
    PendingPaint pending;
    follow(*x, damage.watching() ? &damage : nullptr, geometry->client, geometry->clientOffset(), &pending);
    // Without DAMAGE there is no telling when the client has painted, so the pixmap is read at
    // once.
    if (damage.watching()) {
        awaitPaint(*x, damage, geometry->client, geometry->clientOffset(), pending);
    }
    PixelBuffer picture;
    {
        ImageGrabber grabber(*x);
        // The pixmap covers the whole toplevel, so the window's frame is cut out in the toplevel's
        // coordinates.
        const ScreenRect area = geometry->frameInToplevel();
        if (auto image = grabber.grab(pixmap, int(area.x), int(area.y), int(area.width), int(area.height))) {
            picture = scaled(*image, width, height);
        }
    }
    // From here all that was set up is taken down, whether or not the grab gave a picture. An
    // early return added above would leave the window redirected and its events selected for as
    // long as the connection lives.
    const std::uint32_t none = 0;
    xcb_change_window_attributes(c, geometry->client, XCB_CW_EVENT_MASK, &none);
    // Destroyed here and not left to the destructor, so that the round trip covers it too and the
    // last notices are dropped with the other leftovers.
    damage.forget();
    xcb_free_pixmap(c, pixmap);
    xcb_composite_unredirect_window(c, geometry->toplevel, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    roundTrip(*x);
    follow(*x, nullptr, XCB_WINDOW_NONE, {}, nullptr);
    return picture;
}

PixelBuffer X11DesktopPlatform::displayImage(const ShareableDisplay& display,
                                             const std::vector<ShareableApplication>& excludingApplications,
                                             int width, int height) {
    std::lock_guard lock(mutex_);
    X11Connection* x = connection();
    if (!x) {
        return {};
    }
    const xcb_screen_t* screen = x->screen();
    // The area is kept within the X screen, since the server refuses to read outside the root
    // window. A frame from 1600 to 2400 on a screen 1920 wide is grabbed from 1600 to 1920, so 320
    // pixels.
    const int left = std::max(0, int(display.frame.x));
    const int top = std::max(0, int(display.frame.y));
    const int right = std::min<int>(screen->width_in_pixels, int(display.frame.maxX()));
    const int bottom = std::min<int>(screen->height_in_pixels, int(display.frame.maxY()));
    ExcludedWindows excluded(*x, excludingApplications);
    excluded.refresh();
    ImageGrabber grabber(*x);
    auto image = grabber.grab(x->root(), left, top, right - left, bottom - top);
    if (!image) {
        return {};
    }
    PixelBuffer picture = scaled(*image, width, height);
    excluded.refresh(true);  // also what was mapped while the grab was under way
    // Given the area really grabbed and not the display's frame, as that is what the picture
    // shows; otherwise the excluded windows would be painted in the wrong place on a clipped
    // display.
    excluded.paint(picture,
                   ScreenRect{double(left), double(top), double(right - left), double(bottom - top)});
    return picture;
}

}  // namespace Pravio::X11
