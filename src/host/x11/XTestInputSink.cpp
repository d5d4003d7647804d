#include "host/x11/XTestInputSink.h"

#include <signal.h>
#include <unistd.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

// The XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include "host/control/KeyTables.h"
#include "shared/base/BlockingCall.h"

namespace Pravio::X11 {
namespace {

constexpr std::uint32_t noSymbol = 0;
// Spare key codes mapped at once at most; the mapping stays small and each one is reused in turn.
constexpr std::size_t spareKeycodesInUse = 64;

bool isKeypadKeysym(std::uint32_t keysym) {
    return keysym >= 0xff80 && keysym <= 0xffbd;  // KP_Space ... KP_9
}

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
    // Clamped before rounding: rounding a huge value first is undefined and lands anywhere.
    return static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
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
    auto sink = std::unique_ptr<XTestInputSink>(new XTestInputSink(std::move(connection)));
    xcb_connection_t* c = sink->connection_->get();
    if (sink->connection_->hasExtension(&xcb_xkb_id)) {
        Reply<xcb_xkb_use_extension_reply_t> xkb(
            xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
        sink->xkb_ = xkb && xkb->supported;
    }
    sink->reclaimStaleSpares();
    return sink;
}

XTestInputSink::XTestInputSink(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

XTestInputSink::~XTestInputSink() {
    releaseAll();
    if (!allSparesFree()) {
        // A client still translating our last keys would read them as empty keys.
        PRAVIO_BLOCKING_CALL("letting other clients read the last typed keys");
        std::this_thread::sleep_for(spareReuseAge);
    }
    if (const Mapping* mapping = this->mapping()) {
        std::map<std::uint8_t, std::uint32_t> cleared;
        for (const std::uint8_t keycode : remapped_) {
            cleared[keycode] = noSymbol;
        }
        changeKeys(cleared, mapping->perKeycode);
    }
    if (!remapped_.empty()) {
        auto spares = recordedSpares();
        const auto self = static_cast<std::uint32_t>(::getpid());
        std::erase_if(spares, [&](const auto& spare) {
            return spare.first == self &&
                   std::find(remapped_.begin(), remapped_.end(), spare.second) != remapped_.end();
        });
        recordSpares(spares);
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

void XTestInputSink::changeKeys(const std::map<std::uint8_t, std::uint32_t>& keys, std::uint8_t perKeycode) {
    if (keys.empty()) {
        return;
    }
    if (xkb_ && changeKeysAtOnce(keys)) {
        return;
    }
    for (const auto& [keycode, keysym] : keys) {
        remap(keycode, keysym, perKeycode);
    }
}

// Every X client rebuilds its keymap for each mapping change it is told of (a Qt program on its
// main thread, several times a change), so the keys are changed in one XKB request: the range
// from the lowest to the highest of them, the keys between written back exactly as the server
// holds them (their types and levels too, which a core request would flatten).
bool XTestInputSink::changeKeysAtOnce(const std::map<std::uint8_t, std::uint32_t>& keys) {
    xcb_connection_t* c = connection_->get();
    const std::uint8_t first = keys.begin()->first;
    const int count = keys.rbegin()->first - first + 1;
    Reply<xcb_xkb_get_map_reply_t> reply(xcb_xkb_get_map_reply(
        c,
        xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, 0, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0, first,
                        static_cast<std::uint8_t>(count), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        nullptr));
    if (!reply || reply->present != XCB_XKB_MAP_PART_KEY_SYMS || reply->firstKeySym != first ||
        reply->nKeySyms != count) {
        return false;
    }
    // The key symbol maps follow the reply's fixed part, one a key: 8 bytes, then 4 a symbol.
    const auto* at = reinterpret_cast<const std::uint8_t*>(reply.get() + 1);
    const auto* end = at + (std::size_t(reply->length) * 4 + 32 - sizeof(xcb_xkb_get_map_reply_t));
    std::vector<std::uint8_t> maps;
    std::uint32_t symbols = 0;
    for (int offset = 0; offset < count; ++offset) {
        xcb_xkb_key_sym_map_t map;
        if (end - at < static_cast<std::ptrdiff_t>(sizeof map)) {
            return false;
        }
        std::memcpy(&map, at, sizeof map);
        const std::size_t size = sizeof map + 4 * std::size_t(map.nSyms);
        if (end - at < static_cast<std::ptrdiff_t>(size)) {
            return false;
        }
        const auto changed = keys.find(static_cast<std::uint8_t>(first + offset));
        if (changed == keys.end()) {
            maps.insert(maps.end(), at, at + size);
            symbols += map.nSyms;
        } else {
            // One group of one level: Shift can't change what the key types. An empty key has none.
            xcb_xkb_key_sym_map_t spare{};
            const std::uint32_t keysym = changed->second;
            if (keysym != noSymbol) {
                spare.groupInfo = 1;
                spare.width = 1;
                spare.nSyms = 1;
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&spare);
            maps.insert(maps.end(), bytes, bytes + sizeof spare);
            if (keysym != noSymbol) {
                const auto* symbol = reinterpret_cast<const std::uint8_t*>(&keysym);
                maps.insert(maps.end(), symbol, symbol + sizeof keysym);
                symbols += 1;
            }
        }
        at += size;
    }
    const auto cookie = xcb_xkb_set_map_checked(
        c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS, 0, reply->minKeyCode, reply->maxKeyCode, 0, 0,
        first, static_cast<std::uint8_t>(count), static_cast<std::uint16_t>(symbols), 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, maps.data());
    return Reply<xcb_generic_error_t>(xcb_request_check(c, cookie)) == nullptr;
}

std::optional<std::uint8_t> XTestInputSink::spareKeycodeFor(std::uint32_t keysym, const Mapping& mapping,
                                                            const std::set<std::uint8_t>& keep) {
    std::optional<std::uint8_t> keycode;
    bool reused = false;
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
    // Spares are reused only once every one of them is free: each round of changes then maps as
    // many as there are, and the other clients are told of changes that much less often.
    if (!keycode && allSparesFree()) {
        // Reuse the one mapped longest ago: clients that read the mapping late have had the most
        // time to do so.
        const auto oldest = std::find_if(remapped_.begin(), remapped_.end(),
                                         [&](std::uint8_t code) { return !keep.count(code); });
        if (oldest != remapped_.end()) {
            keycode = *oldest;
            remapped_.erase(oldest);
            reused = true;
        }
    }
    if (!keycode) {
        return std::nullopt;
    }
    remapped_.push_back(*keycode);
    unappliedKeys_[*keycode] = keysym;
    if (!reused) {
        // Appending is one request the server carries out whole, so sinks of other processes
        // recording at the same time don't lose each other's entries.
        const std::uint32_t entry[2] = {static_cast<std::uint32_t>(::getpid()), *keycode};
        xcb_change_property(connection_->get(), XCB_PROP_MODE_APPEND, connection_->root(),
                            connection_->atom(spareKeycodesProperty), XCB_ATOM_CARDINAL, 32, 2, entry);
    }
    return keycode;
}

bool XTestInputSink::allSparesFree() const {
    const auto now = std::chrono::steady_clock::now();
    return std::all_of(sparePressedAt_.begin(), sparePressedAt_.end(),
                       [&](const auto& pressed) { return now - pressed.second >= spareReuseAge; });
}

std::optional<std::pair<std::uint8_t, bool>> XTestInputSink::keyFor(std::uint32_t keysym, char32_t character,
                                                                    const Mapping& mapping) const {
    const int keycodes = int(mapping.keysyms.size() / mapping.perKeycode);
    // The main keyboard first: a keypad key (KP_Add for "+") reaches terminals in application
    // keypad mode as an escape sequence instead of the character.
    for (const bool keypad : {false, true}) {
        for (int column = 0; column < std::min<int>(2, mapping.perKeycode); ++column) {
            for (int offset = 0; offset < keycodes; ++offset) {
                const auto code = static_cast<std::uint8_t>(mapping.minKeycode + offset);
                const std::uint32_t symbol = mapping.at(code, column);
                if (symbol == noSymbol || isKeypadKeysym(symbol) != keypad) {
                    continue;
                }
                if (symbol == keysym || (character >= 0x20 && xkb_keysym_to_utf32(symbol) == character)) {
                    return std::pair{code, column == 1};
                }
            }
        }
    }
    return std::nullopt;
}

void XTestInputSink::settleMapping() {
    PRAVIO_BLOCKING_CALL("settling a keyboard mapping change");
    connection_->flush();
    Reply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
    std::this_thread::sleep_for(mappingSettle);
}

std::size_t XTestInputSink::prepareCharacters(std::span<const std::u16string> characters) {
    const Mapping* mapping = this->mapping();
    if (!mapping) {
        return characters.size();
    }
    std::set<std::uint8_t> keep;         // spare key codes the characters so far will press
    std::set<std::uint32_t> mappedHere;  // keysyms this call mapped
    std::size_t ready = 0;
    for (const std::u16string& character : characters) {
        bool fits = true;
        for (const char32_t point : codePoints(character)) {
            const std::uint32_t keysym = keysymOf(point);
            if (keysym == noSymbol || mappedHere.count(keysym)) {
                continue;
            }
            if (const auto key = keyFor(keysym, point, *mapping)) {
                if (std::find(remapped_.begin(), remapped_.end(), key->first) != remapped_.end()) {
                    keep.insert(key->first);
                }
                continue;
            }
            const auto keycode = spareKeycodeFor(keysym, *mapping, keep);
            if (!keycode) {
                fits = false;
                break;
            }
            keep.insert(*keycode);
            mappedHere.insert(keysym);
        }
        if (!fits) {
            break;
        }
        ++ready;
    }
    if (!mappedHere.empty()) {
        changeKeys(std::exchange(unappliedKeys_, {}), mapping->perKeycode);
        mapping_.reset();
        settleMapping();
    }
    return ready;
}

std::vector<std::pair<std::uint32_t, std::uint8_t>> XTestInputSink::recordedSpares() {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> spares;
    xcb_connection_t* c = connection_->get();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, connection_->root(), connection_->atom(spareKeycodesProperty),
                         XCB_ATOM_CARDINAL, 0, 4096),
        nullptr));
    if (!reply || reply->format != 32) {
        return spares;
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i + 1 < count; i += 2) {
        if (values[i + 1] <= 255) {
            spares.emplace_back(values[i], static_cast<std::uint8_t>(values[i + 1]));
        }
    }
    return spares;
}

void XTestInputSink::recordSpares(const std::vector<std::pair<std::uint32_t, std::uint8_t>>& spares) {
    xcb_connection_t* c = connection_->get();
    const xcb_atom_t property = connection_->atom(spareKeycodesProperty);
    if (spares.empty()) {
        xcb_delete_property(c, connection_->root(), property);
        return;
    }
    std::vector<std::uint32_t> values;
    for (const auto& [pid, keycode] : spares) {
        values.push_back(pid);
        values.push_back(keycode);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, connection_->root(), property, XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
}

void XTestInputSink::reclaimStaleSpares() {
    auto spares = recordedSpares();
    if (spares.empty()) {
        return;
    }
    const Mapping* mapping = this->mapping();
    if (!mapping) {
        return;
    }
    const std::uint8_t perKeycode = mapping->perKeycode;
    const auto gone = [](std::uint32_t pid) {
        return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    };
    std::map<std::uint8_t, std::uint32_t> cleared;
    std::erase_if(spares, [&](const auto& spare) {
        if (!gone(spare.first)) {
            return false;
        }
        cleared[spare.second] = noSymbol;
        return true;
    });
    if (!cleared.empty()) {
        changeKeys(cleared, perKeycode);
        recordSpares(spares);
        mapping_.reset();
        // A round trip: the keys are given back before the sink is handed out.
        Reply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
    }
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
    auto key = keyFor(keysym, character, *mapping);
    if (!key) {
        auto keycode = spareKeycodeFor(keysym, *mapping);
        for (int waited = 0; !keycode && !remapped_.empty() && waited < 2; ++waited) {
            // Every spare was pressed too recently to change; they are all free within the age.
            PRAVIO_BLOCKING_CALL("waiting for a spare key code");
            std::this_thread::sleep_for(spareReuseAge);
            keycode = spareKeycodeFor(keysym, *mapping);
        }
        if (!keycode) {
            mapping_.reset();
            return;
        }
        changeKeys(std::exchange(unappliedKeys_, {}), mapping->perKeycode);
        // The mapping changed under the cached copy; the next character reads it again.
        mapping_.reset();
        settleMapping();
        key = std::pair{*keycode, false};
    }
    // Typed text carries no modifiers: keys the client holds down are let go around the character
    // (a held Shift would turn "a" into "A") and pressed again after it.
    std::vector<std::uint8_t> held;
    for (const auto& modifier : modifierKeys) {
        for (const std::uint16_t virtualKey : {modifier.key, modifier.otherSide}) {
            const auto code = xKeycode(virtualKey);
            if (code && pressedKeys_.count(*code)) {
                held.push_back(*code);
            }
        }
    }
    for (const std::uint8_t code : held) {
        fake(XCB_KEY_RELEASE, code);
    }
    const auto shiftKey = xKeycode(VirtualKey::shift);
    const bool pressShift = key->second && shiftKey;
    if (pressShift) {
        fake(XCB_KEY_PRESS, *shiftKey);
    }
    fake(XCB_KEY_PRESS, key->first);
    fake(XCB_KEY_RELEASE, key->first);
    if (std::find(remapped_.begin(), remapped_.end(), key->first) != remapped_.end()) {
        sparePressedAt_[key->first] = std::chrono::steady_clock::now();
    }
    if (pressShift) {
        fake(XCB_KEY_RELEASE, *shiftKey);
    }
    for (const std::uint8_t code : held) {
        fake(XCB_KEY_PRESS, code);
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
