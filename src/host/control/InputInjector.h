#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/base/ScreenRect.h"
#include "host/control/InputSink.h"
#include "host/control/InputTarget.h"
#include "host/control/KeyboardLayout.h"
#include "shared/base/Executor.h"
#include "shared/messages/Input.h"

namespace Pravio {

// The point an input with fractions (x, y) of the streamed picture lands on inside `rect`: a missing
// or NaN fraction is the middle, every fraction is clamped to 0...1.
ScreenPoint screenPoint(std::optional<double> x, std::optional<double> y, const ScreenRect& rect);

// Turns a client's input messages into events for the host's screen. One instance serves every
// client and stream. One queue only (the host's input queue, or the main one where the sink takes
// inputs whole); it keeps no lock (the counts of waiting text it lowers are atomic, for the caller
// to read on its own queue).
class InputInjector {
public:
    struct Button {
        bool down = false;
        std::int64_t clicks = 1;
        double lastDown = 0;  // seconds on `Environment::now`'s clock
        ScreenPoint lastPoint;
    };

    // What the injector asks of the desktop; tests give fixed answers.
    struct Environment {
        std::function<double()> now;                  // seconds, never going back
        std::function<double()> doubleClickInterval;  // seconds, read at each press
        std::function<bool()> isScreenLocked;
        std::function<const LayoutMap&()> keyboardLayoutMap;
        // The queue the injector runs on. With one, long text is typed a slice at a time, giving
        // the queue back between slices; without one (tests), each input is applied whole at once.
        Executor* queue = nullptr;
    };

    enum class MouseKind { move, down, up };

    // Whose input it is (one client session): each source's inputs take effect in the order they
    // came, and the sources take turns a slice of text at a time, so that none waits behind
    // another's long text. 0 where only one source gives input.
    using Source = std::uint64_t;
    struct Origin {
        Source source = 0;
        // Bytes of text the source has handed over and not seen typed yet: raised by the caller
        // before it hands a text over, lowered here as the text is typed, cut or dropped.
        std::shared_ptr<std::atomic<std::size_t>> waitingText{};
    };

    // `sink` must outlive the injector. Missing parts of `environment` get the defaults: a steady
    // clock, a 0.4 s double-click interval, an unlocked screen and the fallback layout.
    InputInjector(InputSink& sink, Environment environment);

    // Applies one input message to the stream's target `rect`. Inputs take effect in the order
    // they arrive: while text is still being typed, later inputs wait behind it.
    void apply(const Input& input, const ScreenRect& rect);
    // The same for a stream's whole target, which a sink that takes whole inputs is handed. Inputs of
    // one origin wait behind that origin's text only.
    void applyTo(const Input& input, const InputTarget& target, Origin origin);
    void applyTo(const Input& input, const InputTarget& target) { applyTo(input, target, Origin{}); }
    // Runs `task` on the injector's queue once every input of `source` applied before it has taken
    // effect (at once when none is left to apply); that source's later inputs wait for it.
    void whenDone(std::function<void()> task, Source source = 0);
    // Drops what `source` has not applied yet for its stream `stream` (every stream when none):
    // text being typed stops where it got to. Tasks waiting their turn still run.
    void drop(Source source, std::optional<std::uint16_t> stream = std::nullopt);

    // One input's text is typed up to this many characters; the rest is dropped with a log line.
    static constexpr std::size_t maxTextCharacters = 100'000;
    // Characters typed in one turn of the queue at most.
    static constexpr std::size_t charactersPerSlice = 64;

    // Lets go of every held button at the middle of `rect`, then of every key still down, so a
    // stream or client that goes away never leaves anything pressed.
    void releaseButtons(const ScreenRect& rect);

    void postMouse(MouseKind kind, std::int64_t b, ScreenPoint point);
    void postScroll(std::optional<InputPhase> phase, ScreenPoint point, double dx, double dy);
    void postKey(std::int64_t usage, bool down, std::int64_t mods);
    // Type the whole text at once, whatever its length.
    void typeUnicode(std::string_view text);
    void typeWithLayout(std::string_view text);

    const std::array<Button, 3>& buttons() const { return buttons_; }
    ScreenPoint scrollRemainder() const { return scrollRemainder_; }

    // Inputs (text still being typed included) and tasks not applied yet.
    std::size_t pendingInputs() const;

private:
    // The part of a text's bytes still counted as waiting for its source; what is left when the
    // input goes (typed, cut or dropped) stops counting then.
    class WaitingText {
    public:
        WaitingText() = default;
        WaitingText(std::shared_ptr<std::atomic<std::size_t>> counter, std::size_t bytes)
            : counter_(std::move(counter)), bytes_(counter_ ? bytes : 0) {}
        WaitingText(WaitingText&& other) noexcept
            : counter_(std::move(other.counter_)), bytes_(std::exchange(other.bytes_, 0)) {}
        WaitingText& operator=(WaitingText&& other) noexcept;
        ~WaitingText() { reduceTo(0); }
        void reduceTo(std::size_t bytes);
        std::size_t bytes() const { return bytes_; }

    private:
        std::shared_ptr<std::atomic<std::size_t>> counter_;
        std::size_t bytes_ = 0;
    };

    struct Pending {
        Input input;
        InputTarget target;
        // For text being typed: its characters, how far typing got, and how (layout or Unicode).
        std::vector<std::string> characters;
        std::size_t typed = 0;
        bool started = false;
        bool withLayout = false;
        WaitingText waiting;
        // Set for a task that waits its turn among the inputs; it has no input of its own.
        std::function<void()> then;

        bool isText() const { return !then && input.kind == InputKind::text && input.text; }
    };
    // One source's inputs not applied yet, in order.
    struct Lane {
        Source source = 0;
        std::deque<Pending> inputs;
    };

    void enqueue(Source source, Pending pending);
    // The index of the source's lane in `lanes_`, a new one last when it has none.
    std::size_t laneOf(Source source);

    // One turn: every source's inputs up to its first text, then one slice of text of the first
    // source in turn, which then goes last. In the synchronous form (no queue) everything is
    // applied, text whole.
    void turn();
    // Applies the inputs of lane `index` up to its first text; true when text is next.
    bool applyUpToText(std::size_t index);
    // Applies a whole non-text input, runs a task, or types one slice of text. True when that
    // input is done.
    bool advance(Pending& pending);
    void scheduleDrain();
    // Text goes no faster than the sink's desktop can follow: the next slice waits its time.
    bool mayTypeNow() const;
    void paceAfter(std::size_t characters);
    // Types what the sink has ready of the next slice; false when it had nothing ready yet.
    bool typeSlice(Pending& pending);

    // True for the four characters typed as their own keys (Return, Tab, Delete).
    bool postControlCharacter(std::string_view character);
    void postUnicodeCharacter(std::string_view character);
    void postPlainKey(std::uint16_t keyCode, bool down, std::uint64_t flags);

    InputSink& sink_;
    Environment environment_;
    std::array<Button, 3> buttons_{};
    ScreenPoint scrollRemainder_;
    std::set<std::uint16_t> heldKeys_;
    // Sources with inputs not applied yet, the one whose text is typed next first.
    std::deque<Lane> lanes_;
    bool inTurn_ = false;
    bool drainScheduled_ = false;
    bool sinkNotReady_ = false;  // the next drain waits the sink's retry delay
    Executor::Clock::time_point nextSliceAt_{};
    // Queued slices hold this weakly, so none runs after the injector is gone.
    std::shared_ptr<InputInjector*> self_ = std::make_shared<InputInjector*>(this);
};

}  // namespace Pravio
