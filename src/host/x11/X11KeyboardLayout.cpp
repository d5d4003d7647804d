/*
 * Reports which keyboard layout is active and turns key codes into text under it. currentLayout
 * reads the layout names from the root window, loads the keymap again if they changed, then stores
 * the active group. translate works from that stored keymap and group without asking the server,
 * so it gives empty text until currentLayout has loaded a keymap, and it follows a layout switch
 * only after the next currentLayout call.
 */
#include "host/x11/X11KeyboardLayout.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "host/control/KeyTables.h"

namespace Pravio::X11 {

void X11KeyboardLayout::ContextDeleter::operator()(xkb_context* context) const {
    xkb_context_unref(context);
}
void X11KeyboardLayout::KeymapDeleter::operator()(xkb_keymap* keymap) const {
    xkb_keymap_unref(keymap);
}
void X11KeyboardLayout::StateDeleter::operator()(xkb_state* state) const {
    xkb_state_unref(state);
}

std::shared_ptr<X11KeyboardLayout> X11KeyboardLayout::open(const char* display) {
    auto connection = X11Connection::open(display);
    if (!connection) {
        return nullptr;
    }
    // XKB has to be set up on this connection before the device and keymap calls below can use it.
    if (!xkb_x11_setup_xkb_extension(connection->get(), XKB_X11_MIN_MAJOR_XKB_VERSION,
                                     XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                     nullptr, nullptr, nullptr, nullptr)) {
        return nullptr;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection->get());
    if (device < 0) {
        return nullptr;
    }
    return std::shared_ptr<X11KeyboardLayout>(new X11KeyboardLayout(std::move(connection), device));
}

X11KeyboardLayout::X11KeyboardLayout(std::unique_ptr<X11Connection> connection, std::int32_t device)
    : connection_(std::move(connection)), device_(device), context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

X11KeyboardLayout::~X11KeyboardLayout() = default;

std::optional<std::string> X11KeyboardLayout::layoutNames() {
    xcb_connection_t* c = connection_->get();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, connection_->root(), connection_->atom("_XKB_RULES_NAMES"), XCB_ATOM_STRING, 0,
                         1024),
        nullptr));
    if (!reply) {
        return std::nullopt;
    }
    // Five NUL-separated names; a server that never set them still has a layout, just no name.
    std::string names(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    // The separators become visible, so "evdev\0pc105\0us,de\0\0\0" reads "evdev/pc105/us,de///";
    // with group 1 active, currentLayout returns "evdev/pc105/us,de///#1".
    for (char& character : names) {
        if (character == '\0') {
            character = '/';
        }
    }
    return names.empty() ? std::string("?") : names;
}

std::optional<std::uint32_t> X11KeyboardLayout::activeGroup() {
    if (!keymap_) {
        return std::nullopt;
    }
    // Read from the device on each call: no XKB events are handled here, so a state that was kept
    // would miss group switches.
    std::unique_ptr<xkb_state, StateDeleter> state(
        xkb_x11_state_new_from_device(keymap_.get(), connection_->get(), device_));
    if (!state) {
        return std::nullopt;
    }
    return xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
}

bool X11KeyboardLayout::loadKeymap() {
    if (!context_) {
        return false;
    }
    keymap_.reset(xkb_x11_keymap_new_from_device(context_.get(), connection_->get(), device_,
                                                 XKB_KEYMAP_COMPILE_NO_FLAGS));
    return keymap_ != nullptr;
}

std::optional<std::string> X11KeyboardLayout::currentLayout() {
    const auto names = layoutNames();
    if (!names) {
        return std::nullopt;
    }
    if (!keymap_ || keymapNames_ != names) {
        // Forgotten before loading, so that after a failure the next call tries again instead of
        // trusting names that have no keymap.
        keymapNames_.reset();
        if (!loadKeymap()) {
            return std::nullopt;
        }
        keymapNames_ = names;
    }
    const auto group = activeGroup();
    if (!group) {
        return std::nullopt;
    }
    group_ = *group;
    return *names + "#" + std::to_string(*group);
}

std::u16string X11KeyboardLayout::translate(std::uint16_t virtualKeyCode, bool shift) {
    const auto code = linuxKeyCode(virtualKeyCode);
    if (!keymap_ || !code) {
        return {};
    }
    std::unique_ptr<xkb_state, StateDeleter> state(xkb_state_new(keymap_.get()));
    if (!state) {
        return {};
    }
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_SHIFT);
    // The index becomes a bit, so index 0 gives mask 1. A keymap without Shift has no valid index
    // to shift by, and the key is then read unshifted.
    const xkb_mod_mask_t depressed = shift && shiftIndex != XKB_MOD_INVALID ? (1u << shiftIndex) : 0;
    // The last argument is the locked layout: the group currentLayout saw last, applied to a fresh
    // state with no other modifiers or locks.
    xkb_state_update_mask(state.get(), depressed, 0, 0, 0, 0, group_);
    // X key codes are the Linux ones plus 8, so Linux code 30 is looked up as 38.
    const std::uint32_t character = xkb_state_key_get_utf32(state.get(), *code + 8);
    if (character == 0) {
        return {};  // dead keys and keys without a character
    }
    // Characters past the 16-bit range need a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
    // which gives 0xD83D and 0xDE00.
    if (character >= 0x10000) {
        return {static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10)),
                static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF))};
    }
    return {static_cast<char16_t>(character)};
}

}  // namespace Pravio::X11
