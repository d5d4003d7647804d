#pragma once

#include <xcb/xcb.h>

#include <cstdint>

#include "host/x11/PixelRect.h"
#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

// A DAMAGE object on one drawable, reporting delta rectangles, and the reading of its notices. A
// capture subtracts at each picture; a notice the server sent before it took that subtract (the
// whole drawable, which it reports when the object is made, say) is already in that picture, and
// counts as no change. Goes before its connection.
class X11Damage final {
public:
    explicit X11Damage(const X11Connection& connection);
    ~X11Damage();
    X11Damage(const X11Damage&) = delete;
    X11Damage& operator=(const X11Damage&) = delete;

    bool available() const { return firstEvent_ != 0; }
    // A new object on `drawable`, the old one gone; only when available. Sends without flushing.
    void watch(xcb_drawable_t drawable);
    void forget();
    bool watching() const { return damage_ != 0; }
    // From here on, drawing counts toward the next picture; what was drawn before goes into
    // `region` unless it is none. Only while watching.
    void subtract(std::uint32_t region = XCB_NONE);

    bool isNotice(const xcb_generic_event_t& event) const;
    // What a notice reports as changed since the last picture: empty for one the picture holds.
    PixelRect freshArea(const xcb_generic_event_t& event) const;
    // What a notice reports as drawn, whenever that was.
    static PixelRect area(const xcb_generic_event_t& event);

private:
    const X11Connection& connection_;
    std::uint8_t firstEvent_ = 0;
    std::uint32_t damage_ = 0;
    bool subtracted_ = false;             // since the object was made
    std::uint16_t subtractSequence_ = 0;  // of the last subtract, as events carry it
};

}  // namespace Pravio::X11
