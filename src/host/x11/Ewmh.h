#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

// Reads the window manager's hints (EWMH) and the older ICCCM properties off one connection.
// Requests are sent first and their replies collected later, so a listing of many windows costs
// one round trip rather than one per property.
class Ewmh {
public:
    explicit Ewmh(X11Connection& connection) : connection_(connection) {}

    xcb_get_property_cookie_t request(xcb_window_t window, std::string_view property,
                                      xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY, std::uint32_t longs = 256);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_cookie_t cookie);

    // 32-bit values (CARDINAL, WINDOW, ATOM) of a reply; empty when absent or of another format.
    static std::vector<std::uint32_t> values(const xcb_get_property_reply_t* reply);
    static std::optional<std::uint32_t> value(const xcb_get_property_reply_t* reply);
    // Four 32-bit values: left, right, top, bottom.
    static std::optional<std::array<std::uint32_t, 4>> extents(const xcb_get_property_reply_t* reply);
    // The bytes of an 8-bit property as they are.
    static std::optional<std::string> bytes(const xcb_get_property_reply_t* reply);
    // A title as UTF-8: UTF8_STRING as given (invalid bytes replaced), STRING read as Latin-1.
    // `wasInvalid` is set when bytes had to be replaced.
    std::optional<std::string> text(const xcb_get_property_reply_t* reply, bool* wasInvalid = nullptr);
    // WM_CLASS: instance and class.
    static std::optional<std::pair<std::string, std::string>> wmClass(const xcb_get_property_reply_t* reply);

    // Shorthands that wait for their reply at once.
    std::vector<xcb_window_t> clientListStacking();
    std::optional<xcb_window_t> activeWindow();

private:
    X11Connection& connection_;
};

}  // namespace Pravio::X11
