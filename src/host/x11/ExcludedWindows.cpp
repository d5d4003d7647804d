/*
 * Finds the screen areas of windows belonging to a set of processes and fills them with a flat
 * colour in captured pictures. The constructor fixes the processes and the colour; refresh() then
 * asks the server for the root's children, matches them by process id and stores the uncovered
 * pieces in rects_, which paint() scales into the picture. After watchRoot(), events accepted by
 * changesWindows() tell the caller when the pieces are out of date. paint() talks to no server and
 * uses whatever the last refresh() left.
 */
#include "host/x11/ExcludedWindows.h"

#include <libyuv/planar_functions.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "host/x11/Ewmh.h"
#include "shared/base/StreamColours.h"

namespace Pravio::X11 {
namespace {

// What of `rect` lies outside `cover`: up to four pieces, the bands above and below it whole.
void subtract(const ScreenRect& rect, const ScreenRect& cover, std::vector<ScreenRect>& into) {
    // The overlap of the two. For a rect of 100×100 at 0,0 and a cover of 50×40 at 20,30 it runs
    // from 20,30 to 70,70, leaving a band of 100×30 above, one of 100×30 below, and sides of 20×40
    // and 30×40 between them. The pieces never overlap each other.
    const double left = std::max(rect.x, cover.x), right = std::min(rect.maxX(), cover.maxX());
    const double top = std::max(rect.y, cover.y), bottom = std::min(rect.maxY(), cover.maxY());
    // Windows that only touch share no pixels, so the rect stays whole. A cover over all of it
    // passes this test and then adds nothing.
    if (left >= right || top >= bottom) {
        into.push_back(rect);
        return;
    }
    if (rect.y < top) {
        into.push_back({rect.x, rect.y, rect.width, top - rect.y});
    }
    if (bottom < rect.maxY()) {
        into.push_back({rect.x, bottom, rect.width, rect.maxY() - bottom});
    }
    if (rect.x < left) {
        into.push_back({rect.x, top, left - rect.x, bottom - top});
    }
    if (right < rect.maxX()) {
        into.push_back({right, top, rect.maxX() - right, bottom - top});
    }
}

}  // namespace

ExcludedWindows::ExcludedWindows(X11Connection& connection,
                                 const std::vector<ShareableApplication>& applications)
    : connection_(connection) {
    processes_.insert(static_cast<std::uint32_t>(getpid()));
    for (const ShareableApplication& application : applications) {
        // Zero or less names no process, and a negative id would turn into a large unsigned one in
        // the cast.
        if (application.processID > 0) {
            processes_.insert(static_cast<std::uint32_t>(application.processID));
        }
    }
    readColour();
}

void ExcludedWindows::watchRoot() {
    // Substructure notices of the root are not exclusive: every client may select them.
    xcb_connection_t* c = connection_.get();
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, connection_.root()), nullptr));
    // Setting the mask replaces the one this connection already has on the root, so the events
    // selected earlier are read back and kept.
    const std::uint32_t events =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection_.root(), XCB_CW_EVENT_MASK, &events);
    // The change is only queued until something sends it, and no reply is awaited here that would.
    xcb_flush(c);
}

bool ExcludedWindows::changesWindows(const xcb_generic_event_t& event) {
    // The top bit marks events sent by another client; without the mask those would match no case.
    switch (event.response_type & 0x7F) {
        case XCB_CREATE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
        // Covers a change of stacking order as well as a move or a resize, and the order decides
        // which pieces are uncovered.
        case XCB_CONFIGURE_NOTIFY:
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
            return true;
        default:
            return false;
    }
}

void ExcludedWindows::readColour() {
    xcb_connection_t* c = connection_.get();
    Ewmh ewmh(connection_);
    // The first property that leads to a readable pixel wins. If neither does, colour_ keeps its
    // opaque black. This runs only in the constructor, so a background changed later is not picked
    // up.
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        const auto pixmap =
            Ewmh::value(ewmh.reply(ewmh.request(connection_.root(), name, XCB_ATOM_PIXMAP, 1)).get());
        if (!pixmap || *pixmap == XCB_NONE) {
            continue;
        }
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, *pixmap, 0, 0, 1, 1, ~0u), nullptr));
        if (image && xcb_get_image_data_length(image.get()) >= 4 && image->depth >= 24) {
            const std::uint8_t* pixel = xcb_get_image_data(image.get());
            // The bytes are taken as blue, green, red: 0x30, 0x20, 0x10 give 0xFF102030. The top
            // byte is set to opaque whatever the pixmap holds there.
            colour_ = 0xFF000000u | std::uint32_t(pixel[2]) << 16 | std::uint32_t(pixel[1]) << 8 | pixel[0];
            return;
        }
    }
}

// Rebuilds the list in three passes: ask about every child of the root, then about the children of
// those not yet matched, then cut away what is covered. With keepPrevious the new pieces join the
// old ones, which stay even if their window has since moved.
void ExcludedWindows::refresh(bool keepPrevious) {
    if (!keepPrevious) {
        rects_.clear();
    }
    xcb_connection_t* c = connection_.get();
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, connection_.root()), nullptr));
    if (!tree) {
        return;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    Ewmh ewmh(connection_);
    // Every request goes out before the first reply is read: one round trip per level.
    struct Toplevel {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t pid;
        xcb_query_tree_cookie_t tree;
    };
    std::vector<Toplevel> toplevels;
    toplevels.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        toplevels.push_back(
            {children[i], xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]),
             ewmh.request(children[i], "_NET_WM_PID", XCB_ATOM_CARDINAL, 1), xcb_query_tree(c, children[i])});
    }
    struct Candidate {
        ScreenRect rect;
        bool excluded = false;
        std::vector<xcb_get_property_cookie_t> inner;  // _NET_WM_PID of the windows inside a frame
    };
    std::vector<Candidate> candidates;
    for (Toplevel& t : toplevels) {
        // All four replies are collected before any test can skip the window, so none stays behind
        // in xcb. A window destroyed since the tree was read gives null replies and is dropped.
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, t.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, t.geometry, nullptr));
        auto pid = Ewmh::value(ewmh.reply(t.pid).get());
        Reply<xcb_query_tree_reply_t> inside(xcb_query_tree_reply(c, t.tree, nullptr));
        // Unmapped and input-only windows have no pixels on screen, so they are neither painted
        // over nor counted as cover for others.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
            continue;
        }
        // The position is that of the border's outer corner, but the size leaves the border out: x
        // 10, width 100 and border 2 span 10 to 114.
        const double border = geometry->border_width;
        Candidate candidate{{double(geometry->x), double(geometry->y), geometry->width + 2 * border,
                             geometry->height + 2 * border},
                            pid && processes_.contains(*pid),
                            {}};
        // Only direct children are asked; a process id set deeper inside the frame is not seen.
        if (!candidate.excluded && inside) {
            const xcb_window_t* windows = xcb_query_tree_children(inside.get());
            for (int i = 0; i < xcb_query_tree_children_length(inside.get()); ++i) {
                candidate.inner.push_back(ewmh.request(windows[i], "_NET_WM_PID", XCB_ATOM_CARDINAL, 1));
            }
        }
        candidates.push_back(std::move(candidate));
    }
    for (Candidate& candidate : candidates) {
        for (const auto cookie : candidate.inner) {
            const auto pid = Ewmh::value(ewmh.reply(cookie).get());
            // The reply is fetched before this test, so every cookie is used up even once a match
            // is found.
            candidate.excluded = candidate.excluded || (pid && processes_.contains(*pid));
        }
    }
    // The tree lists the root's children bottom to top: of each window left out only what no other
    // window above it covers is painted over, so a window stacked over ours stays in the picture.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!candidates[i].excluded) {
            continue;
        }
        std::vector<ScreenRect> visible{candidates[i].rect}, rest;
        for (std::size_t above = i + 1; above < candidates.size() && !visible.empty(); ++above) {
            // Another excluded window is no cover, as its own pixels must go too. Where two
            // overlap, both keep the shared area and it is painted twice in the same colour.
            if (candidates[above].excluded) {
                continue;
            }
            rest.clear();
            for (const ScreenRect& piece : visible) {
                subtract(piece, candidates[above].rect, rest);
            }
            // The pieces left over become the input for the next window up; the loop ends early
            // once nothing is left.
            visible.swap(rest);
        }
        for (const ScreenRect& piece : visible) {
            // With keepPrevious, a window that hasn't moved would otherwise add the same pieces
            // again at each refresh.
            if (std::find(rects_.begin(), rects_.end(), piece) == rects_.end()) {
                rects_.push_back(piece);
            }
        }
    }
}

void ExcludedWindows::paint(const PixelBuffer& picture, ScreenRect area) const {
    if (rects_.empty() || !picture || area.width <= 0 || area.height <= 0) {
        return;
    }
    // Picture pixels per root unit: a picture 1600 wide of an area 2000 wide gives 0.8. A rect
    // from 101 to 111 then lies at 80.8 to 88.8 and is painted from 80 to 89.
    const double sx = picture.width() / area.width;
    const double sy = picture.height() / area.height;
    // The background in I420 exactly as the converter gives it for a block of that colour.
    std::array<std::uint8_t, 3> yuv{};
    if (picture.format() == PixelFormat::i420) {
        yuv = StreamColours::ycbcrOf(static_cast<std::uint8_t>(colour_ >> 16),
                                     static_cast<std::uint8_t>(colour_ >> 8),
                                     static_cast<std::uint8_t>(colour_));
    }
    for (const ScreenRect& rect : rects_) {
        const int left = std::clamp(static_cast<int>(std::floor((rect.x - area.x) * sx)), 0, picture.width());
        const int top = std::clamp(static_cast<int>(std::floor((rect.y - area.y) * sy)), 0, picture.height());
        const int right =
            std::clamp(static_cast<int>(std::ceil((rect.maxX() - area.x) * sx)), 0, picture.width());
        const int bottom =
            std::clamp(static_cast<int>(std::ceil((rect.maxY() - area.y) * sy)), 0, picture.height());
        // A rect wholly outside the area is clamped to nothing and ends here.
        if (right <= left || bottom <= top) {
            continue;
        }
        if (picture.format() == PixelFormat::i420) {
            // Chroma covers 2×2 pixels: the rectangle grows to even bounds, hiding a pixel more
            // rather than leaving half a chroma sample of the window.
            const int x = left & ~1, y = top & ~1;
            // With left 3 and right 9, x is 2 and the width 8. In a picture of odd width the
            // rounded edge could pass the last column, so it is limited to the width.
            const int w = std::min(picture.width(), right + (right & 1)) - x;
            const int h = std::min(picture.height(), bottom + (bottom & 1)) - y;
            libyuv::I420Rect(picture.plane(0), picture.stride(0), picture.plane(1), picture.stride(1),
                             picture.plane(2), picture.stride(2), x, y, w, h, yuv[0], yuv[1], yuv[2]);
        } else {
            libyuv::ARGBRect(picture.plane(0), picture.stride(0), left, top, right - left, bottom - top,
                             colour_);
        }
    }
}

}  // namespace Pravio::X11
