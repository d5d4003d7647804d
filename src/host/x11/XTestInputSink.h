#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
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
//   mapping (a main-keyboard key before a keypad key), or else by mapping them onto a spare key
//   code for a while. Other clients read a changed mapping only after they were told of it, so a
//   key is pressed only once the change went through the server and they had a moment to read it;
//   `prepareCharacters` maps as many characters as there are spare key codes in one change, to pay
//   that wait once for all of them and to tell the other clients (who each rebuild their keymap
//   for every change they are told of) once; spares are reused only once all of them are free. Typed
//   characters carry no modifiers: keys the client holds are let go around them. The spare key
//   codes get their empty mapping back when the sink goes away; they are also recorded on the root
//   window, so a later sink gives back those of a process that was killed.
// Caps lock and fn flags have no counterpart here (pressing Caps Lock would toggle the lock), nor
// do the scroll phases: X wheels are clicks.
// Waits on the display (the mapping's settle, a spare's reuse age): so it is called on one queue
// only, the host's input queue, never the main one. Whatever the sink still holds pressed is let go
// when it goes away.
class XTestInputSink final : public InputSink {
public:
    // None when the display can't be reached or lacks XTest.
    static std::unique_ptr<XTestInputSink> open(const char* display = nullptr);
    ~XTestInputSink() override;

    void post(const InputEvent& event) override;
    std::size_t prepareCharacters(std::span<const std::u16string> characters) override;
    double charactersPerSecond() const override { return maxCharactersPerSecond; }

    // Lets go of every key and button this sink pressed and hasn't released.
    void releaseAll();

    // Scroll distance of one wheel click, in pixels: one notch of a viewer's wheel, which sends a
    // notch as 12 points.
    static constexpr double pixelsPerClick = 12;
    // Clicks sent for one scroll event at most: a remote peer's huge delta never floods the server.
    static constexpr int maxClicksPerEvent = 60;
    // How long other clients get to read a changed keyboard mapping before a key of it is pressed.
    static constexpr std::chrono::milliseconds mappingSettle{15};
    // How long a spare key code keeps its mapping after it was pressed. X clients translate a key
    // with the mapping they hold when they handle the event, which may be after they read a later
    // change: a key code changed too soon after its press types the new character instead.
    static constexpr std::chrono::milliseconds spareReuseAge{50};
    // Typed text goes no faster than this. Every accessible application (a Qt or GTK one with
    // accessibility on, as screen readers need) makes a D-Bus round trip to the accessibility
    // registry for each key it gets; tens of thousands a second, and the registry falls behind
    // while listeners are registered: the keys wait on timeouts, and the application's main
    // thread with them. A fast typist types fifteen a second.
    static constexpr double maxCharactersPerSecond = 1000;
    // The root-window property that records which spare key codes which process has mapped.
    static constexpr const char* spareKeycodesProperty = "_PRAVIO_SPARE_KEYCODES";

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
    // The key code and shift level that type `keysym` on `mapping`, main keyboard first.
    std::optional<std::pair<std::uint8_t, bool>> keyFor(std::uint32_t keysym, char32_t character,
                                                        const Mapping& mapping) const;
    // A spare key code now mapped to `keysym`; one in `keep` is never taken back for it.
    std::optional<std::uint8_t> spareKeycodeFor(std::uint32_t keysym, const Mapping& mapping,
                                                const std::set<std::uint8_t>& keep = {});
    // True once every spare key code was pressed at least `spareReuseAge` ago.
    bool allSparesFree() const;
    void remap(std::uint8_t keycode, std::uint32_t keysym, std::uint8_t perKeycode);
    // Maps each key code to its keysym (noSymbol: empty again), in one request where XKB allows.
    void changeKeys(const std::map<std::uint8_t, std::uint32_t>& keys, std::uint8_t perKeycode);
    bool changeKeysAtOnce(const std::map<std::uint8_t, std::uint32_t>& keys);
    // Waits until the server carried out our mapping changes and other clients had time to read them.
    void settleMapping();
    // The (process, key code) pairs recorded on the root window.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> recordedSpares();
    void recordSpares(const std::vector<std::pair<std::uint32_t, std::uint8_t>>& spares);
    // Gives back the spare key codes recorded by processes that no longer run.
    void reclaimStaleSpares();
    void drainEvents();

    std::unique_ptr<X11Connection> connection_;
    std::set<std::uint8_t> pressedKeys_;
    std::set<std::uint8_t> pressedButtons_;
    std::deque<std::uint8_t> remapped_;  // spare key codes we mapped, oldest first
    std::map<std::uint8_t, std::chrono::steady_clock::time_point> sparePressedAt_;
    std::optional<Mapping> mapping_;
    // Spare key codes given a keysym that the server has not been asked to map yet.
    std::map<std::uint8_t, std::uint32_t> unappliedKeys_;
    bool xkb_ = false;  // the server speaks XKB to this connection
    double wheelRemainderX_ = 0;
    double wheelRemainderY_ = 0;
};

}  // namespace Pravio::X11
