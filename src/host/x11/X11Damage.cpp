/*
 * Keeps at most one DAMAGE object on a drawable and tells its notices from other events. watch()
 * starts a new object and forgets the last subtract, subtract() notes the request's sequence
 * number, and freshArea() weighs each notice against that number.
 */
#include "host/x11/X11Damage.h"

#include <xcb/damage.h>

namespace Pravio::X11 {

X11Damage::X11Damage(const X11Connection& connection) : connection_(connection) {
    xcb_connection_t* c = connection_.get();
    if (connection_.hasExtension(&xcb_damage_id)) {
        Reply<xcb_damage_query_version_reply_t> version(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        if (version) {
            // Stays 0 without a version reply, which available() and isNotice() take as no DAMAGE;
            // the server gives extensions event codes from 64 up, so 0 is never a real one.
            firstEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
        }
    }
}

X11Damage::~X11Damage() {
    forget();
}

void X11Damage::watch(xcb_drawable_t drawable) {
    forget();
    xcb_connection_t* c = connection_.get();
    // The noted sequence belongs to the object just destroyed, and must not be held against the
    // new one's notices.
    subtracted_ = false;
    damage_ = xcb_generate_id(c);
    xcb_damage_create(c, damage_, drawable, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
}

void X11Damage::forget() {
    if (damage_) {
        xcb_damage_destroy(connection_.get(), damage_);
        damage_ = 0;
    }
}

void X11Damage::subtract(std::uint32_t region) {
    subtractSequence_ = static_cast<std::uint16_t>(
        xcb_damage_subtract(connection_.get(), damage_, XCB_NONE, region).sequence);
    subtracted_ = true;
}

bool X11Damage::isNotice(const xcb_generic_event_t& event) const {
    return firstEvent_ && (event.response_type & 0x7F) == firstEvent_ + XCB_DAMAGE_NOTIFY;
}

PixelRect X11Damage::freshArea(const xcb_generic_event_t& event) const {
    const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(&event);
    // An event carries the number of the last request the server had handled. The signed 16-bit
    // difference survives the wrap: after a subtract at 65534, a notice at 3 differs by 5 and is
    // fresh, while one at 65530 differs by -4 and is old. This holds while the two lie less than
    // 32768 requests apart.
    if (subtracted_ && static_cast<std::int16_t>(notify->sequence - subtractSequence_) < 0) {
        return {};
    }
    return area(event);
}

PixelRect X11Damage::area(const xcb_generic_event_t& event) {
    const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(&event);
    return {notify->area.x, notify->area.y, notify->area.width, notify->area.height};
}

}  // namespace Pravio::X11
