/*
 * Fetches window properties through xcb and decodes the raw replies into numbers, byte strings,
 * UTF-8 text or name pairs. request() only queues a question and reply() blocks for its answer, so
 * a caller can queue many before waiting for the first. The decoders take a null reply, check the
 * value width and copy the data out, so results outlive the reply. clientListStacking() and
 * activeWindow() run all the steps at once on the root window.
 */
#include "host/x11/Ewmh.h"

#include <cstring>

#include "shared/base/UTF8.h"

namespace Pravio::X11 {

xcb_get_property_cookie_t Ewmh::request(xcb_window_t window, std::string_view property, xcb_atom_t type,
                                        std::uint32_t longs) {
    // The length is in units of four bytes: 256 reads at most 1024 bytes, and a longer value
    // arrives cut off.
    return xcb_get_property(connection_.get(), 0, window, connection_.atom(property), type, 0, longs);
}

Reply<xcb_get_property_reply_t> Ewmh::reply(xcb_get_property_cookie_t cookie) {
    // With no place given for an error, a failed request, such as one for a destroyed window,
    // shows only as a null reply.
    return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(connection_.get(), cookie, nullptr));
}

std::vector<std::uint32_t> Ewmh::values(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE) {
        return {};
    }
    const int count = xcb_get_property_value_length(reply) / 4;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return std::vector<std::uint32_t>(data, data + count);
}

std::optional<std::uint32_t> Ewmh::value(const xcb_get_property_reply_t* reply) {
    const auto all = values(reply);
    if (all.empty()) {
        return std::nullopt;
    }
    return all.front();
}

std::optional<std::array<std::uint32_t, 4>> Ewmh::extents(const xcb_get_property_reply_t* reply) {
    const auto all = values(reply);
    if (all.size() < 4) {
        return std::nullopt;
    }
    return std::array<std::uint32_t, 4>{all[0], all[1], all[2], all[3]};
}

std::optional<std::string> Ewmh::bytes(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8 || reply->type == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
    return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

std::optional<std::string> Ewmh::text(const xcb_get_property_reply_t* reply, bool* wasInvalid) {
    std::optional<std::string> raw = bytes(reply);
    if (!raw) {
        return std::nullopt;
    }
    // Some clients end their text with a terminator of their own.
    while (!raw->empty() && raw->back() == '\0') {
        raw->pop_back();
    }
    // Reading the type is fine here, since bytes() gave a value only for a non-null reply.
    if (reply->type == XCB_ATOM_STRING) {
        std::string utf8;
        utf8.reserve(raw->size());
        for (unsigned char byte : *raw) {
            if (byte < 0x80) {
                utf8.push_back(static_cast<char>(byte));
            } else {
                // Latin-1 above 0x7F becomes two bytes: 0xE9 gives 0xC3 0xA9.
                utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
                utf8.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
            }
        }
        return utf8;
    }
    if (!isValidUTF8(*raw)) {
        // Only ever set to true, so the caller must start it at false.
        if (wasInvalid) {
            *wasInvalid = true;
        }
        return replacingInvalidUTF8(*raw);
    }
    return raw;
}

std::optional<std::pair<std::string, std::string>> Ewmh::wmClass(const xcb_get_property_reply_t* reply) {
    const std::optional<std::string> raw = bytes(reply);
    if (!raw) {
        return std::nullopt;
    }
    // For "xterm\0XTerm\0" the split is at 5, and the terminator after the class is cut below.
    const std::size_t split = raw->find('\0');
    if (split == std::string::npos) {
        return std::pair{*raw, std::string()};
    }
    std::string instance = raw->substr(0, split);
    std::string klass = raw->substr(split + 1);
    if (const std::size_t end = klass.find('\0'); end != std::string::npos) {
        klass.resize(end);
    }
    return std::pair{replacingInvalidUTF8(instance), replacingInvalidUTF8(klass)};
}

std::vector<xcb_window_t> Ewmh::clientListStacking() {
    auto cookie = request(connection_.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, 4096);
    return values(reply(cookie).get());
}

std::optional<xcb_window_t> Ewmh::activeWindow() {
    auto cookie = request(connection_.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, 1);
    auto window = value(reply(cookie).get());
    // A window of zero is how the property says that nothing is active.
    if (!window || *window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    return window;
}

}  // namespace Pravio::X11
