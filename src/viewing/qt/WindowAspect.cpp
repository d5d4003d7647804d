/*
 * Reads a window's WM_NORMAL_HINTS property over Qt's own X connection, changes the aspect and
 * minimum-size fields in that copy and writes the whole property back. Writing and reading back
 * both go through the same fetch, which yields zeros when there is nothing usable to read. Without
 * an X11 connection, nothing is sent.
 */
#include "viewing/qt/WindowAspect.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

namespace Pravio {
namespace {

// WM_SIZE_HINTS: 18 CARD32 fields.
namespace Hint {
// The order is the property's wire layout: each enumerator is the index of its 32-bit field, so
// inserting or reordering one would shift all those after it.
enum : std::size_t {
    flags,
    x,
    y,
    width,
    height,
    minWidth,
    minHeight,
    maxWidth,
    maxHeight,
    widthInc,
    heightInc,
    minAspectNum,
    minAspectDen,
    maxAspectNum,
    maxAspectDen,
    baseWidth,
    baseHeight,
    gravity,
    count
};
}  // namespace Hint
constexpr std::uint32_t programMinSize = 1u << 4;
constexpr std::uint32_t programAspect = 1u << 7;

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Waits for the server's reply. A missing property, or one not in 32-bit units, gives all zeros,
// so its flags say that no field is set.
std::array<std::uint32_t, Hint::count> currentHints(xcb_connection_t* c, xcb_window_t window) {
    std::array<std::uint32_t, Hint::count> hints{};
    const auto cookie =
        xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, Hint::count);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (reply && reply->format == 32) {
        const int length = xcb_get_property_value_length(reply.get()) / 4;
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        // A shorter property fills only the leading fields; the rest stay zero.
        for (int i = 0; i < std::min<int>(length, Hint::count); ++i) {
            hints[static_cast<std::size_t>(i)] = values[i];
        }
    }
    return hints;
}

}  // namespace

void applyAspectHints(QWidget& window, double width, double height, int minWidth, int minHeight) {
    xcb_connection_t* c = connection();
    // NaN would pass the comparisons, hence the finite checks; sizes of at least 1 keep the
    // rounded terms from being zero.
    if (!c || !window.isWindow() || !std::isfinite(width) || !std::isfinite(height) || width < 1 ||
        height < 1) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    // Keep what Qt wrote (position, minimum and maximum) and add the aspect.
    auto hints = currentHints(c, id);
    const auto numerator = static_cast<std::uint32_t>(std::lround(std::min(width, 16384.0)));
    const auto denominator = static_cast<std::uint32_t>(std::lround(std::min(height, 16384.0)));
    // Or-ing keeps the flags already set, so the other fields stay in force.
    hints[Hint::flags] |= programAspect | programMinSize;
    hints[Hint::minWidth] = static_cast<std::uint32_t>(std::max(1, minWidth));
    hints[Hint::minHeight] = static_cast<std::uint32_t>(std::max(1, minHeight));
    // Equal minimum and maximum pin one ratio: 1920 by 1080 gives 1920/1080 for both.
    hints[Hint::minAspectNum] = hints[Hint::maxAspectNum] = numerator;
    hints[Hint::minAspectDen] = hints[Hint::maxAspectDen] = denominator;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        Hint::count, hints.data());
    // xcb buffers requests; the flush sends this one now.
    xcb_flush(c);
}

// Leaves both outputs untouched when it returns false. The minimum aspect is enough, as
// applyAspectHints writes the same ratio to both.
bool readAspectHints(QWidget& window, int& numerator, int& denominator) {
    xcb_connection_t* c = connection();
    if (!c) {
        return false;
    }
    const auto hints = currentHints(c, static_cast<xcb_window_t>(window.winId()));
    if (!(hints[Hint::flags] & programAspect)) {
        return false;
    }
    numerator = static_cast<int>(hints[Hint::minAspectNum]);
    denominator = static_cast<int>(hints[Hint::minAspectDen]);
    return true;
}

}  // namespace Pravio
