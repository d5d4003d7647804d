#include "host/x11/XTestInputSink.h"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>

#include "host/control/KeyTables.h"

namespace Pravio::X11 {
namespace {

constexpr std::uint32_t noSymbol = 0;
constexpr std::size_t spareKeycodesInUse = 8;

std::optional<std::uint8_t> xKeycode(std::uint16_t virtualKeyCode) {
    const auto code = linuxKeyCode(virtualKeyCode);
    if (!code || *code + 8 > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*code + 8);
}

// The modifier keys pressed around a key for its flags, with the keys that already count as them.
struct ModifierKey {
    std::uint64_t flag;
    std::uint16_t key;
    std::uint16_t otherSide;
};
constexpr ModifierKey modifierKeys[] = {
    {EventFlags::shift, VirtualKey::shift, 60},
    {EventFlags::control, VirtualKey::control, 62},
    {EventFlags::option, VirtualKey::option, 61},
    {EventFlags::command, VirtualKey::command, 54},
};

std::int16_t coordinate(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

std::uint32_t keysymOf(char32_t character) {
    switch (character) {
        case U'\n':
        case U'\r':
            return 0xff0d;  // Return
        case U'\t':
            return 0xff09;  // Tab
        case U'\b':
            return 0xff08;  // BackSpace
        case 0x1b:
            return 0xff1b;  // Escape
        default:
            break;
    }
    if (character < 0x20 || (character >= 0x7f && character < 0xa0)) {
        return noSymbol;
    }
    return xkb_utf32_to_keysym(character);
}

std::vector<char32_t> codePoints(const std::u16string& units) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            points.push_back(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (unit < 0xD800 || unit >= 0xE000) {
            points.push_back(unit);
        }
    }
    return points;
}

}  // namespace

std::unique_ptr<XTestInputSink> XTestInputSink::open(const char* display) {
    auto connection = X11Connection::open(display);
    if (!connection || !connection->hasExtension(&xcb_test_id)) {
        return nullptr;
    }
    return std::unique_ptr<XTestInputSink>(new XTestInputSink(std::move(connection)));
}

XTestInputSink::XTestInputSink(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

XTestInputSink::~XTestInputSink() {
    releaseAll();
    if (const Mapping* mapping = this->mapping()) {
        for (const std::uint8_t keycode : remapped_) {
            remap(keycode, noSymbol, mapping->perKeycode);
        }
    }
    // One round trip, so every request above is carried out before the connection closes.
    Reply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
}

void XTestInputSink::releaseAll() {
    for (const std::uint8_t button : std::set(pressedButtons_)) {
        fake(XCB_BUTTON_RELEASE, button);
    }
    for (const std::uint8_t key : std::set(pressedKeys_)) {
        fake(XCB_KEY_RELEASE, key);
    }
    connection_->flush();
}

void XTestInputSink::post(const InputEvent& event) {
    std::visit([this](const auto& concrete) { post(concrete); }, event);
    connection_->flush();
    drainEvents();
}

void XTestInputSink::fake(std::uint8_t type, std::uint8_t detail) {
    xcb_test_fake_input(connection_->get(), type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    const bool press = type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS;
    auto& held = (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) ? pressedKeys_ : pressedButtons_;
    if (press) {
        held.insert(detail);
    } else {
        held.erase(detail);
    }
}

void XTestInputSink::moveTo(ScreenPoint point) {
    xcb_test_fake_input(connection_->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, connection_->root(),
                        coordinate(point.x), coordinate(point.y), 0);
}

void XTestInputSink::post(const MouseEvent& event) {
    moveTo(event.point);
    static constexpr std::uint8_t xButton[3] = {1, 3, 2};
    const std::uint8_t button = xButton[std::clamp(event.button, 0, 2)];
    switch (event.type) {
        case MouseEventType::leftDown:
        case MouseEventType::rightDown:
        case MouseEventType::otherDown:
            fake(XCB_BUTTON_PRESS, button);
            break;
        case MouseEventType::leftUp:
        case MouseEventType::rightUp:
        case MouseEventType::otherUp:
            // X refuses a release of a button that isn't down, and the injector posts those too.
            if (pressedButtons_.count(button)) {
                fake(XCB_BUTTON_RELEASE, button);
            }
            break;
        default:
            break;  // moves and drags: the motion above is all
    }
}

void XTestInputSink::clickWheel(std::uint8_t button, int clicks) {
    for (int i = 0; i < clicks; ++i) {
        fake(XCB_BUTTON_PRESS, button);
        fake(XCB_BUTTON_RELEASE, button);
    }
}

void XTestInputSink::post(const ScrollEvent& event) {
    moveTo(event.point);
    auto clicksOf = [](double& remainder, std::int32_t pixels) {
        remainder += pixels;
        const double whole = std::trunc(remainder / pixelsPerClick);
        remainder -= whole * pixelsPerClick;
        return static_cast<int>(std::clamp(whole, double(-maxClicksPerEvent), double(maxClicksPerEvent)));
    };
    // Positive wheel values move the content down (towards the top of the document) or right.
    const int vertical = clicksOf(wheelRemainderY_, event.wheel1);
    const int horizontal = clicksOf(wheelRemainderX_, event.wheel2);
    clickWheel(vertical > 0 ? 4 : 5, std::abs(vertical));
    clickWheel(horizontal > 0 ? 6 : 7, std::abs(horizontal));
}

bool XTestInputSink::modifierHeld(std::uint16_t virtualKeyCode) const {
    const auto keycode = xKeycode(virtualKeyCode);
    return keycode && pressedKeys_.count(*keycode);
}

void XTestInputSink::post(const KeyEvent& event) {
    if (!event.unicode.empty()) {
        if (event.down) {
            const std::vector<char32_t> points = codePoints(event.unicode);
            for (std::size_t i = 0; i < points.size(); ++i) {
                // A CR LF pair is one line break.
                if (points[i] == U'\r' && i + 1 < points.size() && points[i + 1] == U'\n') {
                    continue;
                }
                typeCharacter(points[i]);
            }
        }
        return;
    }
    const auto keycode = xKeycode(event.keyCode);
    if (!keycode) {
        return;
    }
    if (!event.down && !pressedKeys_.count(*keycode)) {
        return;
    }
    std::vector<std::uint8_t> around;
    for (const auto& modifier : modifierKeys) {
        if (!(event.flags & modifier.flag) || event.keyCode == modifier.key ||
            event.keyCode == modifier.otherSide || modifierHeld(modifier.key) ||
            modifierHeld(modifier.otherSide)) {
            continue;
        }
        if (auto code = xKeycode(modifier.key)) {
            around.push_back(*code);
        }
    }
    for (const std::uint8_t code : around) {
        fake(XCB_KEY_PRESS, code);
    }
    fake(event.down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *keycode);
    for (auto code = around.rbegin(); code != around.rend(); ++code) {
        fake(XCB_KEY_RELEASE, *code);
    }
}

std::uint32_t XTestInputSink::Mapping::at(std::uint8_t keycode, int column) const {
    const std::size_t index = std::size_t(keycode - minKeycode) * perKeycode + std::size_t(column);
    return keycode >= minKeycode && column < perKeycode && index < keysyms.size() ? keysyms[index] : noSymbol;
}

std::optional<XTestInputSink::Mapping> XTestInputSink::readMapping() const {
    const xcb_setup_t* setup = xcb_get_setup(connection_->get());
    const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        connection_->get(), xcb_get_keyboard_mapping(connection_->get(), setup->min_keycode, count),
        nullptr));
    if (!reply || reply->keysyms_per_keycode == 0) {
        return std::nullopt;
    }
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    return Mapping{setup->min_keycode, reply->keysyms_per_keycode,
                   std::vector<std::uint32_t>(keysyms, keysyms + length)};
}

void XTestInputSink::remap(std::uint8_t keycode, std::uint32_t keysym, std::uint8_t perKeycode) {
    // The same symbol on both shift levels, so a held Shift can't change what the key types.
    std::vector<xcb_keysym_t> row(perKeycode, noSymbol);
    row[0] = keysym;
    if (perKeycode > 1) {
        row[1] = keysym;
    }
    xcb_change_keyboard_mapping(connection_->get(), 1, keycode, perKeycode, row.data());
}

std::optional<std::uint8_t> XTestInputSink::spareKeycodeFor(std::uint32_t keysym, const Mapping& mapping) {
    std::optional<std::uint8_t> keycode;
    if (remapped_.size() < spareKeycodesInUse) {
        const int last = mapping.minKeycode + int(mapping.keysyms.size() / mapping.perKeycode) - 1;
        // From the top: the highest key codes are the least likely to be on a real keyboard.
        for (int candidate = last; candidate > mapping.minKeycode && !keycode; --candidate) {
            const auto code = static_cast<std::uint8_t>(candidate);
            bool empty = std::find(remapped_.begin(), remapped_.end(), code) == remapped_.end();
            for (int column = 0; empty && column < mapping.perKeycode; ++column) {
                empty = mapping.at(code, column) == noSymbol;
            }
            if (empty && !pressedKeys_.count(code)) {
                keycode = code;
            }
        }
    }
    if (!keycode && !remapped_.empty()) {
        // Reuse the one mapped longest ago: clients that read the mapping late have had the most
        // time to do so.
        keycode = remapped_.front();
        remapped_.pop_front();
    }
    if (!keycode) {
        return std::nullopt;
    }
    remapped_.push_back(*keycode);
    remap(*keycode, keysym, mapping.perKeycode);
    return keycode;
}

void XTestInputSink::typeCharacter(char32_t character) {
    const std::uint32_t keysym = keysymOf(character);
    if (keysym == noSymbol) {
        return;
    }
    const Mapping* mapping = this->mapping();
    if (!mapping) {
        return;
    }
    std::optional<std::uint8_t> keycode;
    bool shift = false;
    const int keycodes = int(mapping->keysyms.size() / mapping->perKeycode);
    for (int column = 0; column < std::min<int>(2, mapping->perKeycode) && !keycode; ++column) {
        for (int offset = 0; offset < keycodes && !keycode; ++offset) {
            const auto code = static_cast<std::uint8_t>(mapping->minKeycode + offset);
            const std::uint32_t symbol = mapping->at(code, column);
            if (symbol == keysym ||
                (symbol != noSymbol && character >= 0x20 && xkb_keysym_to_utf32(symbol) == character)) {
                keycode = code;
                shift = column == 1;
            }
        }
    }
    if (!keycode) {
        keycode = spareKeycodeFor(keysym, *mapping);
        // The mapping changed under the cached copy; the next character reads it again.
        mapping_.reset();
        shift = false;
        if (!keycode) {
            return;
        }
    }
    const auto shiftKey = xKeycode(VirtualKey::shift);
    const bool pressShift = shift && shiftKey && !pressedKeys_.count(*shiftKey);
    if (pressShift) {
        fake(XCB_KEY_PRESS, *shiftKey);
    }
    fake(XCB_KEY_PRESS, *keycode);
    fake(XCB_KEY_RELEASE, *keycode);
    if (pressShift) {
        fake(XCB_KEY_RELEASE, *shiftKey);
    }
}

const XTestInputSink::Mapping* XTestInputSink::mapping() {
    drainEvents();
    if (!mapping_) {
        mapping_ = readMapping();
    }
    return mapping_ ? &*mapping_ : nullptr;
}

void XTestInputSink::drainEvents() {
    // Unchecked requests report their errors as events; nobody else reads this connection. Every
    // client gets MappingNotify when the layout changes (our own spare key codes included).
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_->get())}) {
        if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
            mapping_.reset();
        }
    }
}

}  // namespace Pravio::X11
