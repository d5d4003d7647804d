#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "host/control/InputSink.h"
#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

// Realises the injector's events on the X server through XTest:
// - the pointer moves to the event's point before every button event, buttons map to X buttons
//   1 (left), 3 (right) and 2 (every other);
// - scroll pixels become wheel clicks (buttons 4 to 7), the fraction of a click carried over;
// - virtual key codes become X key codes by their physical key, with the modifier keys of the
//   event's flags pressed around the key;
// - characters are typed by the key and shift level that produce them on the current keyboard
//   mapping, or else by mapping them onto a spare key code for a while. The spare key codes get
//   their empty mapping back when the sink goes away.
// Caps lock and fn flags have no counterpart here (pressing Caps Lock would toggle the lock), nor
// do the scroll phases: X wheels are clicks.
// Main queue only. Whatever the sink still holds pressed is let go when it goes away.
class XTestInputSink final : public InputSink {
public:
    // None when the display can't be reached or lacks XTest.
    static std::unique_ptr<XTestInputSink> open(const char* display = nullptr);
    ~XTestInputSink() override;

    void post(const InputEvent& event) override;

    // Lets go of every key and button this sink pressed and hasn't released.
    void releaseAll();

    // Scroll distance of one wheel click, in pixels.
    static constexpr double pixelsPerClick = 40;
    // Clicks sent for one scroll event at most: a remote peer's huge delta never floods the server.
    static constexpr int maxClicksPerEvent = 60;

private:
    explicit XTestInputSink(std::unique_ptr<X11Connection> connection);

    void post(const MouseEvent& event);
    void post(const ScrollEvent& event);
    void post(const KeyEvent& event);
    void typeCharacter(char32_t character);

    void moveTo(ScreenPoint point);
    void fake(std::uint8_t type, std::uint8_t detail);
    void clickWheel(std::uint8_t button, int clicks);
    bool modifierHeld(std::uint16_t virtualKeyCode) const;

    struct Mapping {
        std::uint8_t minKeycode = 0;
        std::uint8_t perKeycode = 0;
        std::vector<std::uint32_t> keysyms;  // perKeycode columns for each key code from minKeycode
        std::uint32_t at(std::uint8_t keycode, int column) const;
    };
    std::optional<Mapping> readMapping() const;
    // The server's keyboard mapping, read again after every MappingNotify.
    const Mapping* mapping();
    std::optional<std::uint8_t> spareKeycodeFor(std::uint32_t keysym, const Mapping& mapping);
    void remap(std::uint8_t keycode, std::uint32_t keysym, std::uint8_t perKeycode);
    void drainEvents();

    std::unique_ptr<X11Connection> connection_;
    std::set<std::uint8_t> pressedKeys_;
    std::set<std::uint8_t> pressedButtons_;
    std::deque<std::uint8_t> remapped_;  // spare key codes we mapped, oldest first
    std::optional<Mapping> mapping_;
    double wheelRemainderX_ = 0;
    double wheelRemainderY_ = 0;
};

}  // namespace Pravio::X11
