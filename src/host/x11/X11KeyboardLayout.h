#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/control/KeyboardLayout.h"
#include "host/x11/X11Connection.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace Pravio::X11 {

// The X server's selected keyboard layout through xkbcommon-x11. The identifier is the layout
// names the server was given (rules, model, layouts, variants, options) and the active group, so a
// `setxkbmap` or a group switch reads as a new layout; the keymap is fetched again only then.
// Main queue only.
class X11KeyboardLayout final : public KeyboardLayoutSource {
public:
    // None when the display can't be reached or has no XKB.
    static std::shared_ptr<X11KeyboardLayout> open(const char* display = nullptr);
    ~X11KeyboardLayout() override;

    std::optional<std::string> currentLayout() override;
    std::u16string translate(std::uint16_t virtualKeyCode, bool shift) override;

private:
    X11KeyboardLayout(std::unique_ptr<X11Connection> connection, std::int32_t device);
    std::optional<std::string> layoutNames();
    std::optional<std::uint32_t> activeGroup();
    bool loadKeymap();

    struct ContextDeleter {
        void operator()(xkb_context* context) const;
    };
    struct KeymapDeleter {
        void operator()(xkb_keymap* keymap) const;
    };
    struct StateDeleter {
        void operator()(xkb_state* state) const;
    };

    std::unique_ptr<X11Connection> connection_;
    std::int32_t device_;
    std::unique_ptr<xkb_context, ContextDeleter> context_;
    std::unique_ptr<xkb_keymap, KeymapDeleter> keymap_;
    std::optional<std::string> keymapNames_;  // the layout names `keymap_` was read under
    std::uint32_t group_ = 0;
};

}  // namespace Pravio::X11
