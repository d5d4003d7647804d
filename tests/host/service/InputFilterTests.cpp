/*
 * Drives the stages that a stream's input passes through on the host, one at a time: waking the
 * screen, checking the grant, echoing the pointer, raising the window and posting the events. A
 * stage under test takes a StreamInput through handle; the filters hand it on to a Recorder, while
 * Injection ends in a fake sink that keeps or counts events. Most tests that involve queues use
 * manual executors, so nothing queued runs and no time passes until the test asks, which makes the
 * order of runPending and advance calls part of what is tested. The InjectionOnItsThread tests use
 * a real thread and need to wait for it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/catalog/Catalog.h"
#include "host/control/DisplayWake.h"
#include "host/control/InputSink.h"
#include "host/control/WindowControl.h"
#include "host/service/GrantFilter.h"
#include "host/service/Injection.h"
#include "host/service/PointerEcho.h"
#include "host/service/RaiseAndHold.h"
#include "host/service/WakeFilter.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticHostPlatform.h"
#include "shared/base/SerialQueue.h"
#include "support/LogLines.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::LogLines;
using Testing::ManualExecutor;

// With 100 by 100 at the origin, an input's fraction reads directly as a coordinate: x 0.25 lands
// at 25.
const ScreenRect streamRect{0, 0, 100, 100};

// The stage after the filter under test: it keeps what reached it. A slow one takes effect only
// when the test says so.
struct Recorder final : InputStage {
    // In order of arrival. Only the input itself is kept, not its target or session.
    std::vector<Input> seen;
    bool slow = false;
    std::vector<std::function<void()>> untilDone;
    void handle(const StreamInput& input) override { seen.push_back(input.input); }
    void afterHandled(const InputSession& /*session*/, std::function<void()> task) override {
        // A fast recorder counts an input as done the moment it was handed over, so the task runs
        // within this call.
        slow ? untilDone.push_back(std::move(task)) : task();
    }
    void takeEffect() {
        // The list is emptied before its tasks run, so a task that calls afterHandled again adds
        // to the new list and not to the one being walked.
        for (auto& task : std::exchange(untilDone, {})) {
            task();
        }
    }
};

// Without a window the target stands for a display stream. The stream is numbered 1 throughout,
// which is the number streamEnded is given further down.
StreamInput streamInput(Input input, std::optional<std::uint32_t> window = std::nullopt) {
    return StreamInput{.input = std::move(input), .target = [window]() -> std::optional<InputTarget> {
                           return InputTarget{.rect = streamRect, .window = window, .stream = 1};
                       }};
}

class LockablePower final : public DisplayPower {
public:
    bool locked = false;
    int declared = 0;
    int holdDisplay(std::string_view) override { return 0; }
    void releaseDisplay() override {}
    bool isScreenLocked() override { return locked; }
    // Counts the call through the comma operator, then returns 0 like holdDisplay.
    int declareUserActivity(std::string_view) override { return ++declared, 0; }
};

TEST(WakeFilter, WakesALockedScreenForAllButAMoveUnlessItsStreamWaits) {
    // A move wakes the screen only when its stream is recovering, and an unlocked screen is left
    // alone even for a click.
    struct Case {
        InputKind kind;
        bool recovering, locked, declares;
    } cases[] = {
        {InputKind::down, false, true, true},   {InputKind::key, false, true, true},
        {InputKind::move, false, true, false},  {InputKind::move, true, true, true},
        {InputKind::down, false, false, false},
    };
    for (const auto& c : cases) {
        // New for each case, so the count of declarations starts at zero.
        const auto power = std::make_shared<LockablePower>();
        power->locked = c.locked;
        Recorder next;
        WakeFilter filter(next, std::make_shared<DisplayWake>(power));
        auto input = streamInput({.kind = c.kind});
        input.recovering = c.recovering;
        filter.handle(input);
        EXPECT_EQ(power->declared, c.declares ? 1 : 0) << kindName(c.kind) << " recovering " << c.recovering;
        // Waking is a side effect: the input goes on in each case, whether or not activity was
        // declared.
        EXPECT_EQ(next.seen.size(), 1u) << kindName(c.kind);
    }
    Recorder next;
    // Without a DisplayWake the filter still has to pass input through.
    WakeFilter withoutPower(next, nullptr);
    withoutPower.handle(streamInput({.kind = InputKind::down}));
    EXPECT_EQ(next.seen.size(), 1u);
}

TEST(GrantFilter, DropsInputWithoutTheGrantAndSaysSoOnce) {
    LogLines log;
    bool granted = false;
    Recorder next;
    // The lambda reads the flag by reference, so flipping it below is seen by the same filter. The
    // key getting through shows that the grant is asked about again after a refusal.
    GrantFilter filter(next, [&] { return granted; });
    filter.handle(streamInput({.kind = InputKind::down}));
    filter.handle(streamInput({.kind = InputKind::up}));
    EXPECT_TRUE(next.seen.empty());
    // Two inputs were dropped, the press and the release, yet there is one line in the log.
    EXPECT_EQ(log.matching("Input needs Accessibility; ignoring it.").size(), 1u);
    granted = true;
    filter.handle(streamInput({.kind = InputKind::key}));
    ASSERT_EQ(next.seen.size(), 1u);
    // The dropped press and release are gone for good: they are not delivered late once the grant
    // arrives.
    EXPECT_EQ(next.seen[0].kind, InputKind::key);
}

// A position needs both coordinates to be present. The press at x 0, y 1 checks that a zero counts
// as a value, and the move with x alone checks that half a position gives no echo.
TEST(PointerEcho, EchoesEveryInputWithAPositionAfterHandingItOn) {
    struct Case {
        Input input;
        bool echoed;
    } cases[] = {
        {{.kind = InputKind::move, .x = 0.25, .y = 0.75}, true},
        {{.kind = InputKind::down, .x = 0, .y = 1}, true},
        {{.kind = InputKind::move, .x = 0.25}, false},
        {{.kind = InputKind::key, .usage = 4}, false},
    };
    for (const auto& c : cases) {
        Recorder next;
        PointerEcho filter(next);
        std::vector<Pointer> echoes;
        auto input = streamInput(c.input);
        input.echo = [&](const Pointer& pointer) {
            // Checked inside the callback because the order can't be seen afterwards: at the
            // moment of the echo the next stage must already have the input.
            EXPECT_EQ(next.seen.size(), 1u) << "the input went on first";
            echoes.push_back(pointer);
        };
        filter.handle(input);
        EXPECT_EQ(next.seen.size(), 1u);
        if (c.echoed) {
            EXPECT_EQ(echoes, (std::vector<Pointer>{{.x = *c.input.x, .y = *c.input.y, .visible = true}}));
        } else {
            EXPECT_TRUE(echoes.empty()) << kindName(c.input.kind);
        }
    }
}

// Window 8 lies over the left half of window 7, whose stream covers 0...100 both ways; window 7
// belongs to process 42. Activation is what a raise does here (there are no Accessibility windows).
class StackedWindows final : public WindowControl {
public:
    // The process of each activation in order, repeats included, so its size is the number of
    // raises made.
    std::vector<std::int32_t> activated;

    bool isTrusted() override { return true; }
    // With no window elements to be had, a raise has to fall back on activate, the one call here
    // that reports success for an action.
    std::optional<std::vector<WindowElement>> windows(std::int32_t, double) override { return std::nullopt; }
    std::optional<WindowElement> focusedWindow(std::int32_t, double) override { return std::nullopt; }
    std::optional<ScreenPoint> position(WindowElement) override { return std::nullopt; }
    std::optional<ScreenSize> size(WindowElement) override { return std::nullopt; }
    std::optional<std::string> title(WindowElement) override { return std::nullopt; }
    std::optional<bool> flag(WindowElement, WindowFlag) override { return std::nullopt; }
    bool setPosition(WindowElement, ScreenPoint) override { return false; }
    bool setSize(WindowElement, ScreenSize) override { return false; }
    bool setFlag(WindowElement, WindowFlag, bool) override { return false; }
    bool raise(WindowElement) override { return false; }
    bool pressClose(WindowElement) override { return false; }
    bool activate(std::int32_t pid) override { return activated.push_back(pid), true; }
    std::optional<ScreenRect> windowBounds(std::uint32_t) override { return std::nullopt; }
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override {
        // Front to back. Window 8 spans x 0 to 50, so a click at 0.25 (x 25) hits it first, while
        // one at 0.75 (x 75) reaches window 7.
        return std::vector<WindowListEntry>{{0, {0, 0, 50, 100}, 8}, {0, streamRect, 7}};
    }
    std::vector<ScreenFrames> screens() override { return {}; }
};

// The filter is built with the recorder, both executors and the catalog, so these are declared
// before it: members are built in this order and destroyed in reverse.
struct RaiseRig {
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    ManualExecutor worker;
    std::shared_ptr<Catalog> catalog = Catalog::make(
        *main, worker, SyntheticHostPlatform::make(main, SyntheticHost::make(std::nullopt)).desktop);
    std::shared_ptr<StackedWindows> windows = std::make_shared<StackedWindows>();
    Recorder next;
    RaiseAndHold filter{next, *main, worker, *catalog, windows};

    // The raises asked for are made and have reported back.
    void raisesDone() {
        // The worker goes first because the raise runs there and its report is then queued on
        // main; the other way round the report would stay pending.
        worker.runPending();
        main->runPending();
    }

    // Puts window 7 straight into the catalog with its owner, process 42. That is how the filter
    // gets from a stream's window to the process that activate records.
    RaiseRig() {
        ShareableWindow window;
        window.windowID = 7;
        window.frame = streamRect;
        window.owningApplication = ShareableApplication{};
        window.owningApplication->processID = 42;
        catalog->scWindows[7] = window;
    }
};

TEST(RaiseAndHold, RaisesTheStreamsWindowWhenAnInputNeedsItInFront) {
    // A raise needs an input that acts on what is in front, at a spot where the stream's window is
    // covered, or typing into a window that isn't in front. A scroll raises when it begins or has
    // no phase; once under way it does not.
    struct Case {
        Input input;
        std::optional<std::uint32_t> window;
        bool raises;
    } cases[] = {
        {{.kind = InputKind::down, .x = 0.25, .y = 0.5}, 7, true},  // under window 8
        {{.kind = InputKind::down, .x = 0.75, .y = 0.5}, 7, false},
        {{.kind = InputKind::scroll, .x = 0.25, .y = 0.5}, 7, true},
        {{.kind = InputKind::scroll, .x = 0.25, .y = 0.5, .phase = InputPhase::began}, 7, true},
        {{.kind = InputKind::scroll, .x = 0.25, .y = 0.5, .phase = InputPhase::changed}, 7, false},
        {{.kind = InputKind::up, .x = 0.25, .y = 0.5}, 7, false},
        {{.kind = InputKind::move, .x = 0.25, .y = 0.5}, 7, false},
        {{.kind = InputKind::key, .usage = 4}, 7, true},  // not the window last typed into
        {{.kind = InputKind::text, .text = "a"}, 7, true},
        {{.kind = InputKind::down, .x = 0.25, .y = 0.5}, std::nullopt, false},  // a display stream
        {{.kind = InputKind::down, .x = 0.25, .y = 0.5}, 9, false},  // a window the catalog doesn't list
    };
    for (const auto& c : cases) {
        // A new rig for each case, since the filter remembers the window last typed into and may
        // still be holding input.
        RaiseRig rig;
        rig.filter.handle(streamInput(c.input, c.window));
        rig.raisesDone();
        EXPECT_EQ(rig.windows->activated.size(), c.raises ? 1u : 0u) << kindName(c.input.kind);
        // A raised window's input waits for it; any other goes on at once.
        EXPECT_EQ(rig.next.seen.size(), c.raises ? 0u : 1u) << kindName(c.input.kind);
        // The raise has reported back but main's clock hasn't moved, so the pause after it is
        // still running and the input is still held.
        EXPECT_EQ(rig.filter.holding(), c.raises) << kindName(c.input.kind);
    }
}

// The pause is counted from the first raise: 60 ms, then a second raise, then another 60 ms make
// 120 ms, and all four inputs go on together. Restarting the pause at the second raise would leave
// them waiting here.
TEST(RaiseAndHold, HoldsEveryStreamsInputForAMomentAfterARaiseThenHandsItOnInOrder) {
    RaiseRig rig;
    rig.filter.handle(streamInput({.kind = InputKind::down, .x = 0.25, .y = 0.5}, 7));
    // A release needs no raise itself, but it must queue behind its press, or the next stage would
    // see them reversed.
    rig.filter.handle(streamInput({.kind = InputKind::up, .x = 0.25, .y = 0.5}, 7));
    rig.raisesDone();
    rig.main->advance(60ms);
    // A raise while input waits doesn't make it wait longer.
    rig.filter.handle(streamInput({.kind = InputKind::down, .x = 0.3, .y = 0.5}, 7));
    // This key belongs to a display stream and still waits: the hold covers all input passing
    // through the filter, not just the raised window's.
    rig.filter.handle(streamInput({.kind = InputKind::key, .usage = 4}));
    rig.raisesDone();
    EXPECT_TRUE(rig.next.seen.empty());
    EXPECT_EQ(rig.windows->activated.size(), 2u);
    rig.main->advance(60ms);
    ASSERT_EQ(rig.next.seen.size(), 4u);
    EXPECT_EQ(rig.next.seen[0].kind, InputKind::down);
    EXPECT_EQ(rig.next.seen[1].kind, InputKind::up);
    EXPECT_EQ(rig.next.seen[2].x, 0.3);
    EXPECT_EQ(rig.next.seen[3].kind, InputKind::key);
    EXPECT_FALSE(rig.filter.holding());
    // The last key had no window, so it leaves the window noted by the clicks in place.
    EXPECT_EQ(rig.filter.lastKeyWindow(), 7u);
}

TEST(RaiseAndHold, RaisesOffTheMainQueueAndHoldsInputUntilTheRaiseIsDone) {
    RaiseRig rig;
    rig.filter.handle(streamInput({.kind = InputKind::down, .x = 0.25, .y = 0.5}, 7));
    rig.filter.handle(streamInput({.kind = InputKind::up, .x = 0.25, .y = 0.5}, 7));
    EXPECT_TRUE(rig.windows->activated.empty()) << "the raise is the worker's";
    // A window manager slow to raise: long after the usual moment, the input still waits for it.
    rig.main->advance(1s);
    EXPECT_TRUE(rig.next.seen.empty());
    EXPECT_TRUE(rig.filter.holding());
    rig.raisesDone();
    // The pause is 120 ms from the raise's report: at 119 ms the input is still held, and the next
    // millisecond lets it go.
    rig.main->advance(119ms);
    EXPECT_TRUE(rig.next.seen.empty()) << "and a moment after it";
    rig.main->advance(1ms);
    ASSERT_EQ(rig.next.seen.size(), 2u);
    EXPECT_EQ(rig.next.seen[0].kind, InputKind::down);
    EXPECT_EQ(rig.next.seen[1].kind, InputKind::up);
    EXPECT_FALSE(rig.filter.holding());
}

// Before raising, the filter asks the next stage to tell it when earlier input has taken effect.
// With a slow recorder that answer is kept back until takeEffect, and the raise with it.
TEST(RaiseAndHold, ARaiseWaitsForTheInputHandedOnBeforeIt) {
    RaiseRig rig;
    rig.next.slow = true;
    // Typing into the window in front, then a click on the covered part of the stream's window: the
    // window must not rise while the text is still going to the other one.
    rig.filter.handle(streamInput({.kind = InputKind::down, .x = 0.75, .y = 0.5}, 7));
    rig.filter.handle(streamInput({.kind = InputKind::text, .text = "typed"}));
    rig.filter.handle(streamInput({.kind = InputKind::down, .x = 0.25, .y = 0.5}, 7));
    // Running both executors changes nothing yet, because the raise hasn't even reached the
    // worker.
    rig.raisesDone();
    EXPECT_TRUE(rig.windows->activated.empty());
    // The uncovered click and the text went on at once; the third input is the one held.
    EXPECT_EQ(rig.next.seen.size(), 2u);
    // Releases the kept task, which lets the raise be queued; it still takes raisesDone to make
    // it.
    rig.next.takeEffect();
    rig.raisesDone();
    EXPECT_EQ(rig.windows->activated, (std::vector<std::int32_t>{42}));
    rig.main->advance(120ms);
    EXPECT_EQ(rig.next.seen.size(), 3u);
}

// Having typed into window 7 last is not enough to skip the raise. What is in front is looked at
// again, and as window 8 is still there, the second key activates process 42 once more.
TEST(RaiseAndHold, TypingRaisesTheWindowAgainWhileAnotherApplicationIsInFront) {
    RaiseRig rig;
    rig.filter.handle(streamInput({.kind = InputKind::key, .usage = 4}, 7));
    rig.raisesDone();
    rig.main->advance(120ms);
    // Window 8, of no application the catalog knows, is still frontmost.
    rig.filter.handle(streamInput({.kind = InputKind::key, .usage = 5}, 7));
    rig.raisesDone();
    EXPECT_EQ(rig.windows->activated, (std::vector<std::int32_t>{42, 42}));
    rig.main->advance(120ms);
    EXPECT_EQ(rig.next.seen.size(), 2u);
}

// The list has no lock, so when the stage runs on a thread of its own it may be read only after
// that thread has finished.
class RecordingSink final : public InputSink {
public:
    std::vector<InputEvent> events;
    void post(const InputEvent& event) override { events.push_back(event); }
};

TEST(Injection, AppliesInputAtTheStreamsTargetAsItIsOnDelivery) {
    RecordingSink sink;
    // Without a queue of its own the stage applies input within handle, which is why the test can
    // change the target between calls.
    Injection injection(sink, nullptr);
    std::optional<InputTarget> target = InputTarget{.rect = {100, 200, 50, 40}, .stream = 1};
    // The target is a callback that looks at the local variable, so each delivery sees the
    // rectangle of that moment rather than the one from when the input was made.
    StreamInput input{.input = {.kind = InputKind::down, .x = 0.5, .y = 0.5},
                      .target = [&] { return target; }};
    injection.handle(input);
    target->rect = {0, 0, 10, 10};
    input.input.kind = InputKind::up;
    injection.handle(input);
    target.reset();  // the stream has ended
    injection.handle(input);
    ASSERT_EQ(sink.events.size(), 2u);
    // 100 + 0.5 × 50 = 125 and 200 + 0.5 × 40 = 220. After the move to the 10 by 10 rectangle, the
    // same fractions give 5 and 5.
    EXPECT_EQ(std::get<MouseEvent>(sink.events[0]).point, (ScreenPoint{125, 220}));
    EXPECT_EQ(std::get<MouseEvent>(sink.events[1]).point, (ScreenPoint{5, 5}));
}

// A held button is what triggers the release; keys held at that time are let go along with it,
// after the button.
TEST(Injection, LetsGoOfHeldButtonsAndKeysOnlyWhenAButtonIsHeld) {
    RecordingSink sink;
    Injection injection(sink, nullptr);
    const ScreenRect rect{0, 0, 100, 60};
    injection.handle(streamInput({.kind = InputKind::key, .usage = 4}));
    injection.releaseHeldButtons(rect);
    EXPECT_EQ(sink.events.size(), 1u) << "a key alone is left as it is";

    injection.handle(streamInput({.kind = InputKind::down, .b = 1}));
    // Drops the presses, so that only what the release itself posts is counted.
    sink.events.clear();
    injection.releaseHeldButtons(rect);
    ASSERT_EQ(sink.events.size(), 2u);
    // Button 1 is the right one. The release has no position of its own and lands in the middle of
    // the rectangle: 100 / 2 = 50 and 60 / 2 = 30.
    EXPECT_EQ(std::get<MouseEvent>(sink.events[0]),
              (MouseEvent{MouseEventType::rightUp, {50, 30}, 1, std::int64_t{1}}));
    EXPECT_EQ(std::get<KeyEvent>(sink.events[1]).down, false);
    sink.events.clear();
    // The first call cleared what was held, so a second one has nothing to let go.
    injection.releaseHeldButtons(rect);
    EXPECT_TRUE(sink.events.empty());
}

// Text long enough for several turns of the queue, a button held through it, and a task that
// waits for all of it.
struct QueuedTyping {
    // Two full slices and five characters more, so typing takes three slices, the last one short.
    std::string text = std::string(InputInjector::charactersPerSlice * 2 + 5, 'a');
    // Stays empty if the task never ran, which check tells apart from a task that ran before any
    // event.
    std::optional<std::size_t> doneAfter;  // events the sink had when the task ran

    // The task is asked for before the button is released, so it must see the press and the whole
    // text but not the release. It writes to this object, which therefore has to live until the
    // task has run.
    void handOn(Injection& injection, const RecordingSink& sink) {
        injection.handle(streamInput({.kind = InputKind::down, .b = 0}));
        injection.handle(streamInput({.kind = InputKind::text, .text = text}));
        injection.afterHandled({}, [this, &sink] { doneAfter = sink.events.size(); });
        injection.releaseHeldButtons(streamRect);
    }

    // The press, every character's press and release, then the task, then the button let go.
    void check(const RecordingSink& sink) const {
        // One event for the press and two for each character. The release comes on top, hence
        // typed + 1 events in the end.
        const std::size_t typed = 1 + 2 * text.size();
        EXPECT_EQ(doneAfter, typed);
        ASSERT_EQ(sink.events.size(), typed + 1);
        EXPECT_EQ(std::get<MouseEvent>(sink.events.front()).type, MouseEventType::leftDown);
        EXPECT_EQ(std::get<MouseEvent>(sink.events.back()).type, MouseEventType::leftUp);
    }
};

TEST(Injection, OnAQueueOfItsOwnAppliesInputThereInOrder) {
    RecordingSink sink;
    auto queue = std::make_unique<ManualExecutor>();
    // Taken before the queue is moved into the stage, which owns it from then on; the reference is
    // good for as long as the stage lives.
    ManualExecutor& input = *queue;
    Injection injection(sink, nullptr, std::move(queue));
    QueuedTyping typing;
    typing.handOn(injection, sink);
    EXPECT_TRUE(sink.events.empty()) << "nothing is made on the caller's queue";
    // Four things were handed on. If the text were typed in one go, four turns would do, so more
    // than four shows that it was split.
    EXPECT_GT(input.runPending(), 4) << "the text is typed a slice at a time";
    typing.check(sink);
}

// Stands for a client session: only compared, never reached.
std::shared_ptr<PipelineSession> sessionStandIn() {
    return std::shared_ptr<PipelineSession>(std::make_shared<int>(0), nullptr);
}

// Input made by streamInput alone leaves the session at its default; this one sets it, for tests
// where it matters who sent the input.
StreamInput inputOf(const std::shared_ptr<PipelineSession>& session, Input input) {
    StreamInput handed = streamInput(std::move(input));
    handed.session = session;
    return handed;
}

// Where the key of a usage first went down, among what the sink was asked to post.
std::optional<std::size_t> keyDown(const std::vector<InputEvent>& events, std::uint16_t keyCode) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto* key = std::get_if<KeyEvent>(&events[i]);
        // Typed text also arrives as key events, but with its characters in unicode. Requiring
        // that to be empty keeps a typed letter from being taken for a pressed key.
        if (key && key->keyCode == keyCode && key->down && key->unicode.empty()) {
            return i;
        }
    }
    return std::nullopt;
}

TEST(Injection, SessionsTakeTurnsSoNoneWaitsBehindAnothersText) {
    RecordingSink sink;
    auto queue = std::make_unique<ManualExecutor>();
    ManualExecutor& input = *queue;
    Injection injection(sink, nullptr, std::move(queue));
    const auto typist = sessionStandIn();
    const auto other = sessionStandIn();
    // Ten slices, long enough that waiting for the whole text is clearly different from waiting
    // for a turn.
    const std::size_t characters = 10 * InputInjector::charactersPerSlice;
    injection.handle(inputOf(typist, {.kind = InputKind::text, .text = std::string(characters, 'x')}));
    injection.handle(inputOf(other, {.kind = InputKind::key, .usage = 5}));   // b
    injection.handle(inputOf(typist, {.kind = InputKind::key, .usage = 6}));  // c, after its own text
    input.runPending();
    // Two events for each character, plus one press for each of the two keys, which are never
    // released.
    ASSERT_EQ(sink.events.size(), 2 * characters + 2);
    // 11 and 8 are the macOS key codes for b and c, the keys of usages 5 and 6.
    const auto otherKey = keyDown(sink.events, 11);
    const auto ownKey = keyDown(sink.events, 8);
    ASSERT_TRUE(otherKey && ownKey);
    // A slice makes 2 × charactersPerSlice events, so the other session's key has to come within
    // the first two slices' worth.
    EXPECT_LT(*otherKey, 2 * 2 * InputInjector::charactersPerSlice)
        << "the other session waited for the text";
    EXPECT_EQ(*ownKey, 2 * characters + 1) << "a session's own key comes after its text";
}

// Text waiting to be typed is bounded for each session. What goes over is dropped whole and logged
// once, and the log may speak again after the session's backlog has cleared.
TEST(Injection, TextOverASessionsBoundIsLeftOutAndSaidOnceUntilItsTypingCaughtUp) {
    LogLines logs;
    RecordingSink sink;
    auto queue = std::make_unique<ManualExecutor>();
    ManualExecutor& input = *queue;
    Injection injection(sink, nullptr, std::move(queue));
    const auto typist = sessionStandIn();
    const auto other = sessionStandIn();
    // Two of these fill the bound exactly, so a single further byte is too much.
    const std::string half(Injection::maxWaitingTextBytes / 2, 'x');
    auto text = [](std::string characters) {
        return Input{.kind = InputKind::text, .text = std::move(characters)};
    };
    injection.handle(inputOf(typist, text(half)));
    injection.handle(inputOf(typist, text(half)));
    injection.handle(inputOf(typist, text("z")));
    injection.handle(inputOf(typist, text("z")));
    injection.handle(inputOf(typist, {.kind = InputKind::key, .usage = 6}));  // keys are not text
    // The other session has its own allowance, so its text is accepted while the typist's is full.
    injection.handle(inputOf(other, text("y")));
    EXPECT_EQ(input.pendingCount(), 4u) << "two halves, the key and the other session's text";
    EXPECT_EQ(logs.matching("text left out").size(), 1u);

    // The stream's end drops the rest of its text: the session has nothing waiting any more.
    injection.streamEnded(typist, 1);
    input.runPending();
    std::size_t typed = 0, others = 0;
    for (const auto& event : sink.events) {
        const auto* key = std::get_if<KeyEvent>(&event);
        EXPECT_FALSE(key && key->unicode == u"z");
        // Counts presses only, as a character also has a release; the condition adds 1 or 0.
        typed += key && key->down && key->unicode == u"x";
        others += key && key->down && key->unicode == u"y";
    }
    // Up to one slice is tolerated; the limit is there to catch the text being typed on to its
    // end.
    EXPECT_LE(typed, InputInjector::charactersPerSlice) << "the text went on after its stream ended";
    EXPECT_FALSE(keyDown(sink.events, 8)) << "the ended stream's key was pressed all the same";
    EXPECT_EQ(others, 1u);

    // Accepted, which shows that the dropped text no longer counts against the bound.
    injection.handle(inputOf(typist, text("w")));
    // This text would fill the bound by itself, but the waiting "w" takes one byte of it, so it is
    // left out and logged a second time. Only the "w" stays pending.
    injection.handle(inputOf(typist, text(half + half)));
    EXPECT_EQ(input.pendingCount(), 1u);
    EXPECT_EQ(logs.matching("text left out").size(), 2u);
}

TEST(InjectionOnItsThread, TypesOffTheCallersThreadInOrder) {
    // Declared outside the block, like the sink, because the stage's thread writes to both until
    // the stage is gone.
    RecordingSink sink;
    QueuedTyping typing;
    {
        Injection injection(sink, nullptr, std::make_unique<SerialQueue>("test.input"));
        typing.handOn(injection, sink);
        std::promise<void> done;
        injection.afterHandled({}, [&] { done.set_value(); });
        // The stage must not go before its work is done, since what is still queued goes with it.
        // After the block its thread has ended, and check can read the results without a lock.
        done.get_future().wait();
    }
    typing.check(sink);
}

// A sink as slow as a display that takes its time over each event, so the stage's thread is always
// in the middle of typing.
class SlowSink final : public InputSink {
public:
    // Atomic because the stage's thread counts while the test reads.
    std::atomic<int> events = 0;
    void post(const InputEvent&) override {
        ++events;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
};

// The stage can go while its thread is typing: the thread ends before the injector it works in.
TEST(InjectionOnItsThread, GoesWhileTextIsBeingTyped) {
    SlowSink sink;
    {
        Injection injection(sink, nullptr, std::make_unique<SerialQueue>("test.input"));
        // 100000 characters make 200000 events. At 200 microseconds or more each, typing them all
        // would take at least 40 seconds, so the stage is sure to go in the middle of it.
        injection.handle(streamInput({.kind = InputKind::text, .text = std::string(100000, 'a')}));
        // Waits until typing is under way; otherwise the stage might go before its thread had
        // started on the text.
        while (sink.events < 10) {
            std::this_thread::yield();
        }
    }
    EXPECT_LT(sink.events.load(), 200000) << "what was still queued went with the stage";
}

}  // namespace
}  // namespace Pravio
