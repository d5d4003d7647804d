/*
 * Turns inputs into mouse, scroll and key events for a sink, or hands them over whole when the
 * sink takes them so. Each source has a lane that keeps its inputs and tasks in order. enqueue
 * starts a turn, which empties every lane up to its first text and then types one slice of one
 * text; scheduleDrain posts the next turn while lanes remain, so long text doesn't hold up other
 * sources. Held buttons and keys, click series and the scroll remainder are shared by all sources.
 * With a queue the injector must be used on that queue; without one, a turn goes on until the
 * lanes are empty.
 */
#include "host/control/InputInjector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "host/control/GraphemeClusters.h"
#include "host/control/KeyTables.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"
#include "shared/wire/Modifier.h"

namespace Pravio {
namespace {

constexpr double doubleClickDistance = 6.0;
constexpr double wheelLimit = 1'000'000;

double fraction(std::optional<double> value) {
    // A missing or NaN coordinate means the middle. NaN needs this test because clamp would pass
    // it through, while infinities end at an edge.
    if (!value || std::isnan(*value)) {
        return 0.5;
    }
    return std::clamp(*value, 0.0, 1.0);
}

struct ButtonTypes {
    int down, up, dragged;
};
// Indexed like buttons_, and the index is also sent as MouseEvent::button, so the order left,
// right, other must stay.
constexpr ButtonTypes buttonTypes[3] = {
    {MouseEventType::leftDown, MouseEventType::leftUp, MouseEventType::leftDragged},
    {MouseEventType::rightDown, MouseEventType::rightUp, MouseEventType::rightDragged},
    {MouseEventType::otherDown, MouseEventType::otherUp, MouseEventType::otherDragged},
};

std::size_t buttonIndex(std::int64_t b) {
    // Every number from 2 up shares one entry, and with it one held state and one click series;
    // negative numbers count as left.
    return b <= 0 ? 0 : b == 1 ? 1 : 2;
}

// Halves away from zero, then within the wheel limit.
std::int32_t wheelValue(double distance) {
    // Clamped while still a double, since converting a value outside the range of int32 is
    // undefined. The caller must keep NaN out.
    return static_cast<std::int32_t>(std::clamp(std::round(distance), -wheelLimit, wheelLimit));
}

std::uint64_t modifierFlags(std::int64_t mods) {
    std::uint64_t flags = 0;
    if (mods & Modifier::shift) {
        flags |= EventFlags::shift;
    }
    if (mods & Modifier::control) {
        flags |= EventFlags::control;
    }
    if (mods & Modifier::option) {
        flags |= EventFlags::option;
    }
    if (mods & Modifier::command) {
        flags |= EventFlags::command;
    }
    if (mods & Modifier::capsLock) {
        flags |= EventFlags::capsLock;
    }
    if (mods & Modifier::function) {
        flags |= EventFlags::function;
    }
    return flags;
}

bool isArrow(std::uint16_t code) {
    return code >= 123 && code <= 126;
}

// Keys that get the function flag whether or not the client's modifiers include it.
bool carriesFunctionFlag(std::uint16_t code) {
    switch (code) {
        case 123:
        case 124:
        case 125:
        case 126:  // arrows
        case 115:
        case 119:
        case 116:
        case 121:
        case 117:
        case 114:  // Home End PgUp PgDn FwdDel Help
        case 122:
        case 120:
        case 99:
        case 118:
        case 96:
        case 97:  // F1-F6
        case 98:
        case 100:
        case 101:
        case 109:
        case 103:
        case 111:  // F7-F12
            return true;
        default:
            return false;
    }
}

}  // namespace

ScreenPoint screenPoint(std::optional<double> x, std::optional<double> y, const ScreenRect& rect) {
    // On a rectangle that starts at x 100 and is 800 wide, 0.25 gives 300, and 1 gives the far
    // edge itself, 900.
    return {rect.minX() + rect.width * fraction(x), rect.minY() + rect.height * fraction(y)};
}

InputInjector::InputInjector(InputSink& sink, Environment environment)
    : sink_(sink), environment_(std::move(environment)) {
    if (!environment_.now) {
        environment_.now = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
    if (!environment_.doubleClickInterval) {
        environment_.doubleClickInterval = [] { return 0.4; };
    }
    if (!environment_.isScreenLocked) {
        environment_.isScreenLocked = [] { return false; };
    }
    if (!environment_.keyboardLayoutMap) {
        // The return type is spelled out because a deduced one would drop the reference and return
        // a copy of the map.
        environment_.keyboardLayoutMap = []() -> const LayoutMap& { return ansiKeyMap(); };
    }
}

InputInjector::WaitingText& InputInjector::WaitingText::operator=(WaitingText&& other) noexcept {
    if (this != &other) {
        // Gives back what this object still counts before it takes over the other's share. The
        // other is left with zero bytes, so the same bytes can't be subtracted twice.
        reduceTo(0);
        counter_ = std::move(other.counter_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void InputInjector::WaitingText::reduceTo(std::size_t bytes) {
    // The count only shrinks: going from 300 to 200 takes 100 off the shared counter, and a larger
    // number changes nothing.
    if (counter_ && bytes < bytes_) {
        counter_->fetch_sub(bytes_ - bytes);
        bytes_ = bytes;
    }
}

void InputInjector::apply(const Input& input, const ScreenRect& rect) {
    applyTo(input, InputTarget{.rect = rect});
}

void InputInjector::applyTo(const Input& input, const InputTarget& target, Origin origin) {
    Pending pending{input, target, {}, 0, false, false, {}, {}};
    // Only text carries a count of waiting bytes, which advance lowers as the text is typed.
    if (pending.isText()) {
        pending.waiting = WaitingText(std::move(origin.waitingText), input.text->size());
    }
    enqueue(origin.source, std::move(pending));
}

void InputInjector::whenDone(std::function<void()> task, Source source) {
    // A task is an entry in the source's lane like any input, so it runs once everything queued
    // there before it has been applied or dropped.
    enqueue(source, Pending{{}, {}, {}, 0, false, false, {}, std::move(task)});
}

void InputInjector::drop(Source source, std::optional<std::uint16_t> stream) {
    if (environment_.queue) {
        PRAVIO_DCHECK_ON(*environment_.queue);
    }
    for (Lane& lane : lanes_) {
        if (lane.source == source) {
            // Tasks stay, so a caller of whenDone still hears back after the inputs ahead of its
            // task are dropped. Without a stream all of the source's inputs go, including the rest
            // of a half-typed text.
            std::erase_if(lane.inputs, [&](const Pending& pending) {
                return !pending.then && (!stream || pending.target.stream == *stream);
            });
        }
    }
}

// Tasks count as well, and a partly typed text counts as one.
std::size_t InputInjector::pendingInputs() const {
    std::size_t count = 0;
    for (const Lane& lane : lanes_) {
        count += lane.inputs.size();
    }
    return count;
}

std::size_t InputInjector::laneOf(Source source) {
    for (std::size_t index = 0; index < lanes_.size(); ++index) {
        if (lanes_[index].source == source) {
            return index;
        }
    }
    // A new source joins at the end, behind those already waiting to type. The index returned
    // holds only until a turn reorders or erases lanes.
    lanes_.push_back(Lane{source, {}});
    return lanes_.size() - 1;
}

void InputInjector::enqueue(Source source, Pending pending) {
    if (environment_.queue) {
        PRAVIO_DCHECK_ON(*environment_.queue);
    }
    const std::size_t lane = laneOf(source);
    lanes_[lane].inputs.push_back(std::move(pending));
    // Added by a task that runs in a turn: the turn under way takes it.
    if (inTurn_) {
        return;
    }
    // While text waits its next slice, what is not behind text of its own source goes at once.
    if (drainScheduled_) {
        // Set here too, so that a task which adds an input only queues it and doesn't start a
        // nested pass over the same lane.
        inTurn_ = true;
        applyUpToText(lane);
        inTurn_ = false;
        return;
    }
    // The first turn runs within the call: a click with nothing ahead of it has reached the sink
    // when enqueue returns, and only leftover text needs the queue.
    turn();
    scheduleDrain();
}

bool InputInjector::applyUpToText(std::size_t index) {
    // By index, not by reference to the lane: a task run here may add inputs, and lanes, behind it.
    while (!lanes_[index].inputs.empty()) {
        Pending& front = lanes_[index].inputs.front();
        if (front.isText()) {
            return true;
        }
        // Anything but text is finished by one advance, so the result isn't checked. The entry is
        // removed only afterwards, which keeps inputs added by a task behind it.
        advance(front);
        lanes_[index].inputs.pop_front();
    }
    return false;
}

void InputInjector::turn() {
    inTurn_ = true;
    const auto upToText = [this](std::size_t index) { return applyUpToText(index); };
    do {
        std::optional<std::size_t> texts;
        for (std::size_t index = 0; index < lanes_.size(); ++index) {
            // The lane is run before `texts` is tested, so lanes after the first one with text are
            // emptied up to their text as well. The size is read anew each time, which includes
            // lanes added by a task.
            if (upToText(index) && !texts) {
                texts = index;
            }
        }
        // One slice, of the first source in turn with text; that source then goes last.
        if (texts && !sinkNotReady_ && mayTypeNow()) {
            Pending& text = lanes_[*texts].inputs.front();
            const std::size_t before = text.typed;
            const bool done = advance(text);
            paceAfter(text.typed - before);
            if (done) {
                lanes_[*texts].inputs.pop_front();
                // What stood behind the finished text goes in the same turn, up to the source's
                // next text.
                upToText(*texts);
            }
            // With text in lanes A and B, A types a slice and moves behind B, so the next turn
            // serves B.
            Lane typed = std::move(lanes_[*texts]);
            lanes_.erase(lanes_.begin() + static_cast<std::ptrdiff_t>(*texts));
            lanes_.push_back(std::move(typed));
        }
        std::erase_if(lanes_, [](const Lane& lane) { return lane.inputs.empty(); });
        // Without a queue nothing gives the thread back: text is typed whole, source by source.
    } while (!environment_.queue && !lanes_.empty());
    inTurn_ = false;
}

void InputInjector::scheduleDrain() {
    // One posted drain at most: a second would run turns ahead of the pace and the retry delay.
    if (drainScheduled_ || !environment_.queue || lanes_.empty()) {
        return;
    }
    drainScheduled_ = true;
    // The posted closure may outlive the injector. It holds a weak reference to self_ and does
    // nothing once that has expired.
    auto drain = [weak = std::weak_ptr<InputInjector*>(self_)] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        InputInjector& injector = **self;
        // Cleared before the turn, or the scheduleDrain below would return at once and the
        // remaining text would stay where it is.
        injector.drainScheduled_ = false;
        injector.turn();
        injector.scheduleDrain();
    };
    const auto now = environment_.queue->now();
    // Reading the flag also clears it, so the next turn asks the sink again. This wait goes before
    // the typing pace, as the sink had no room at all.
    if (std::exchange(sinkNotReady_, false)) {
        environment_.queue->postAfter(InputSink::retryDelay, std::move(drain));
    } else if (nextSliceAt_ > now) {
        environment_.queue->postAfter(nextSliceAt_ - now, std::move(drain));
    } else {
        environment_.queue->post(std::move(drain));
    }
}

bool InputInjector::mayTypeNow() const {
    return !environment_.queue || environment_.queue->now() >= nextSliceAt_;
}

void InputInjector::paceAfter(std::size_t characters) {
    const double rate = sink_.charactersPerSecond();
    if (!environment_.queue || rate <= 0 || characters == 0) {
        // A rate of zero or less means no limit. Nothing typed, as when the sink takes whole
        // inputs, moves nothing either.
        return;
    }
    const auto now = environment_.queue->now();
    // Twenty characters at 100 a second put the next slice 0.2 s later. Starting from now when the
    // old time has passed means idle time isn't saved up for a burst.
    nextSliceAt_ = std::max(nextSliceAt_, now) +
                   std::chrono::duration_cast<Executor::Clock::duration>(
                       std::chrono::duration<double>(static_cast<double>(characters) / rate));
}

// Returns true when the entry is finished and can leave its lane; false keeps a text at the front
// for a later turn.
bool InputInjector::advance(Pending& pending) {
    if (pending.then) {
        pending.then();
        return true;
    }
    const Input& input = pending.input;
    if (sink_.takesWholeInputs()) {
        sink_.take(input, pending.target);
        return true;
    }
    const ScreenRect& rect = pending.target.rect;
    switch (input.kind) {
        case InputKind::move:
            postMouse(MouseKind::move, 0, screenPoint(input.x, input.y, rect));
            return true;
        case InputKind::down:
            postMouse(MouseKind::down, input.b.value_or(0), screenPoint(input.x, input.y, rect));
            return true;
        case InputKind::up:
            postMouse(MouseKind::up, input.b.value_or(0), screenPoint(input.x, input.y, rect));
            return true;
        case InputKind::scroll:
            // Deltas arrive as fractions of the rectangle: a dx of 0.1 on one 1000 wide scrolls by
            // 100.
            postScroll(input.phase, screenPoint(input.x, input.y, rect), input.dx.value_or(0) * rect.width,
                       input.dy.value_or(0) * rect.height);
            return true;
        case InputKind::key:
            // A key without a usage is dropped but still counts as done, so it can't block its
            // lane. A missing `down` means a press.
            if (input.usage) {
                postKey(*input.usage, input.down.value_or(true), input.mods.value_or(0));
            }
            return true;
        case InputKind::text:
            break;
    }
    if (input.text) {
        if (!pending.started) {
            // Done once, on the text's first slice. The lock state read here holds for the whole
            // text, even if the screen is locked or unlocked between slices.
            pending.started = true;
            pending.withLayout = environment_.isScreenLocked();
            pending.characters = graphemeClusters(*input.text);
            if (pending.characters.size() > maxTextCharacters) {
                log("Input: text of " + std::to_string(pending.characters.size()) + " characters cut to " +
                    std::to_string(maxTextCharacters));
                // Characters cut off no longer wait, so the byte count falls in proportion: a text
                // cut to half its characters keeps half its bytes.
                pending.waiting.reduceTo(static_cast<std::size_t>(
                    static_cast<double>(pending.waiting.bytes()) * static_cast<double>(maxTextCharacters) /
                    static_cast<double>(pending.characters.size())));
                pending.characters.resize(maxTextCharacters);
            }
        }
        const std::size_t before = pending.typed;
        if (!typeSlice(pending)) {
            // Makes scheduleDrain wait for the retry delay. The text keeps its place and what it
            // has typed.
            sinkNotReady_ = true;
            return false;
        }
        const std::size_t total = pending.characters.size();
        if (total > 0 && pending.typed > before) {
            // What is left of the text counts as waiting in proportion to the characters left.
            const std::size_t left = total - pending.typed;
            // Scaled from the characters left before this slice: of 100 characters in 300 bytes,
            // 25 typed leave 300 * 75 / 100 = 225 bytes, and 25 more leave 225 * 50 / 75 = 150.
            pending.waiting.reduceTo(static_cast<std::size_t>(static_cast<double>(pending.waiting.bytes()) *
                                                              static_cast<double>(left) /
                                                              static_cast<double>(total - before)));
        }
        // Also true for text without characters, which is done at once.
        return pending.typed == pending.characters.size();
    }
    return true;
}

bool InputInjector::typeSlice(Pending& pending) {
    const std::size_t left = pending.characters.size() - pending.typed;
    // Without a queue there is no later turn, so the slice is all that is left.
    std::size_t count = environment_.queue ? std::min(left, charactersPerSlice) : left;
    // Unicode typing may need temporary key mappings: let the sink set up the whole slice first.
    std::vector<std::u16string> units;
    if (!pending.withLayout && count > 0) {
        units.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            units.push_back(utf16Units(pending.characters[pending.typed + i]));
        }
    }
    std::size_t done = 0;
    while (done < count) {
        std::size_t ready = count - done;
        if (!pending.withLayout) {
            // The sink may be ready for only the first few characters, and only those are typed.
            // The outer min keeps a larger answer from running past the slice.
            ready =
                std::min(sink_.prepareCharacters(std::span(units).subspan(done, count - done)), count - done);
            if (ready == 0) {
                if (environment_.queue) {
                    break;
                }
                PRAVIO_BLOCKING_CALL("waiting for a spare key code");
                // Nothing could bring the injector back later without a queue, so the thread waits
                // here and asks again until the whole text is typed.
                std::this_thread::sleep_for(InputSink::retryDelay);
                continue;
            }
        }
        for (std::size_t i = 0; i < ready; ++i) {
            const std::string& character = pending.characters[pending.typed + done + i];
            if (pending.withLayout) {
                typeWithLayout(character);
            } else if (!postControlCharacter(character)) {
                postUnicodeCharacter(character);
            }
        }
        done += ready;
        if (environment_.queue) {
            break;  // the rest of the slice waits for the next turn
        }
    }
    pending.typed += done;
    // False only when characters were left and none could be typed. An empty slice is a success,
    // or an empty text would be retried for ever.
    return done > 0 || count == 0;
}

void InputInjector::postMouse(MouseKind kind, std::int64_t b, ScreenPoint point) {
    if (kind == MouseKind::move) {
        for (std::size_t index = 0; index < buttons_.size(); ++index) {
            // A move with a button held is a drag. With several held, the lowest index wins, left
            // before right, and the event carries the click count of that button's press.
            if (buttons_[index].down) {
                sink_.post(MouseEvent{buttonTypes[index].dragged, point, static_cast<int>(index),
                                      buttons_[index].clicks});
                return;
            }
        }
        sink_.post(MouseEvent{MouseEventType::moved, point, 0, std::nullopt});
        return;
    }
    const std::size_t index = buttonIndex(b);
    Button& button = buttons_[index];
    if (kind == MouseKind::down) {
        const double now = environment_.now();
        // Both limits are measured from this button's previous press, not from the first of the
        // series. With the default 0.4 s, presses on one spot at 0, 0.3 and 0.6 s count 1, 2 and
        // 3, and one at 1.1 s starts again at 1.
        const bool series =
            now - button.lastDown <= environment_.doubleClickInterval() &&
            std::hypot(point.x - button.lastPoint.x, point.y - button.lastPoint.y) <= doubleClickDistance;
        button.clicks = series ? button.clicks + 1 : 1;
        button.down = true;
        button.lastDown = now;
        button.lastPoint = point;
        sink_.post(MouseEvent{buttonTypes[index].down, point, static_cast<int>(index), button.clicks});
    } else {
        button.down = false;
        // The release repeats the count of its press, so both halves of a double click say 2.
        sink_.post(MouseEvent{buttonTypes[index].up, point, static_cast<int>(index), button.clicks});
    }
}

void InputInjector::releaseButtons(const ScreenRect& rect) {
    if (environment_.queue) {
        PRAVIO_DCHECK_ON(*environment_.queue);
    }
    // No current pointer position is kept here, so the releases are placed in the middle of the
    // rectangle.
    const ScreenPoint centre{rect.midX(), rect.midY()};
    for (std::size_t index = 0; index < buttons_.size(); ++index) {
        if (buttons_[index].down) {
            buttons_[index].down = false;
            sink_.post(
                MouseEvent{buttonTypes[index].up, centre, static_cast<int>(index), buttons_[index].clicks});
        }
    }
    // A client that went away between a key's press and its release would leave it held for good.
    const std::set<std::uint16_t> held = std::move(heldKeys_);
    // A moved-from set has no specified content, so it is emptied explicitly.
    heldKeys_.clear();
    for (const std::uint16_t code : held) {
        sink_.post(KeyEvent{code, false, 0, {}});
    }
}

void InputInjector::postScroll(std::optional<InputPhase> phase, ScreenPoint point, double dx, double dy) {
    // Refused before the remainder is touched: a NaN added to it would stay and make every later
    // sum NaN.
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        return;
    }
    // Fractions carry over: three deltas of 0.4 post 0, 1 and 0 and leave remainders of 0.4, -0.2
    // and 0.2, so slow scrolling isn't rounded away.
    const double sx = dx + scrollRemainder_.x;
    const double sy = dy + scrollRemainder_.y;
    // What the clamp cut off stays in the remainder and arrives with the next scroll input, but
    // never more than one event can post: a single absurd delta must not scroll for ever after.
    const std::int32_t wheelX = wheelValue(sx);
    const std::int32_t wheelY = wheelValue(sy);
    // A sum of 2,500,000 posts 1,000,000 now and keeps 1,000,000 of the other 1,500,000.
    scrollRemainder_ = {std::clamp(sx - wheelX, -wheelLimit, wheelLimit),
                        std::clamp(sy - wheelY, -wheelLimit, wheelLimit)};
    // Vertical comes first, as wheel1. The event is posted even when both wheels are zero, so the
    // end of a gesture still reaches the sink.
    ScrollEvent event{point, wheelY, wheelX, 0, std::nullopt, std::nullopt, std::nullopt};
    if (phase) {
        switch (*phase) {
            case InputPhase::began:
                event.scrollPhase = 1;
                break;
            case InputPhase::changed:
                event.scrollPhase = 2;
                break;
            case InputPhase::ended:
                event.scrollPhase = 4;
                break;
            // Coasting is told through momentumPhase alone; scrollPhase stays unset.
            case InputPhase::coast:
                event.momentumPhase = 2;
                break;
            case InputPhase::coastEnd:
                event.momentumPhase = 3;
                break;
            case InputPhase::other:
                break;
        }
        // Any phase, even an unrecognised one, marks gesture scrolling; a plain wheel input has
        // none and leaves this unset.
        event.continuous = 1;
    }
    sink_.post(event);
}

void InputInjector::postKey(std::int64_t usage, bool down, std::int64_t mods) {
    // Checked before the narrowing cast below, where 0x100000004 would turn into usage 4 and press
    // a wrong key.
    if (usage < 0 || usage > 0xFFFF) {
        return;
    }
    const auto& table = hidKeyTable();
    const auto found = table.find(static_cast<std::uint32_t>(usage));
    if (found == table.end()) {
        return;
    }
    const std::uint16_t code = found->second;
    std::uint64_t flags = modifierFlags(mods);
    // An arrow gets two extra flags: code 123 with shift held goes out as 0x20000 | 0x200000 |
    // 0x800000 = 0xA20000.
    if (isArrow(code)) {
        flags |= EventFlags::numericPad;
    }
    if (carriesFunctionFlag(code)) {
        flags |= EventFlags::function;
    }
    postPlainKey(code, down, flags);
}

void InputInjector::postPlainKey(std::uint16_t keyCode, bool down, std::uint64_t flags) {
    // Remembers client keys that are down, for releaseButtons. Being a set, it holds a repeating
    // key once. Typed characters don't pass here, since they post their own release right away.
    if (down) {
        heldKeys_.insert(keyCode);
    } else {
        heldKeys_.erase(keyCode);
    }
    sink_.post(KeyEvent{keyCode, down, flags, {}});
}

// Returns false when the character has no key of its own here, and the caller then types it
// another way.
bool InputInjector::postControlCharacter(std::string_view character) {
    std::uint16_t code = 0;
    if (character == "\n" || character == "\r") {
        code = VirtualKey::returnKey;
    } else if (character == "\t") {
        code = VirtualKey::tab;
    } else if (character == "\b") {
        code = VirtualKey::deleteKey;
    } else {
        return false;
    }
    sink_.post(KeyEvent{code, true, 0, {}});
    sink_.post(KeyEvent{code, false, 0, {}});
    return true;
}

void InputInjector::postUnicodeCharacter(std::string_view character) {
    const std::u16string units = utf16Units(character);
    // The press and the release carry the same characters, with key code 0 and no flags.
    sink_.post(KeyEvent{0, true, 0, units});
    sink_.post(KeyEvent{0, false, 0, units});
}

void InputInjector::typeUnicode(std::string_view text) {
    for (const std::string& character : graphemeClusters(text)) {
        if (!postControlCharacter(character)) {
            postUnicodeCharacter(character);
        }
    }
}

void InputInjector::typeWithLayout(std::string_view text) {
    for (const std::string& character : graphemeClusters(text)) {
        if (postControlCharacter(character)) {
            continue;
        }
        const LayoutMap& map = environment_.keyboardLayoutMap();
        const auto found = map.find(character);
        // A character the layout has no key for is sent as Unicode, so it isn't lost from the
        // text.
        if (found == map.end()) {
            postUnicodeCharacter(character);
            continue;
        }
        const KeyStroke stroke = found->second;
        const std::uint64_t flags = stroke.shift ? EventFlags::shift : 0;
        if (stroke.shift) {
            // Shift is pressed as a key of its own as well as flagged, so such a character makes
            // four events: shift down, key down, key up, shift up. The last has no flags, because
            // shift is no longer held.
            sink_.post(KeyEvent{VirtualKey::shift, true, EventFlags::shift, {}});
        }
        sink_.post(KeyEvent{stroke.keyCode, true, flags, {}});
        sink_.post(KeyEvent{stroke.keyCode, false, flags, {}});
        if (stroke.shift) {
            sink_.post(KeyEvent{VirtualKey::shift, false, 0, {}});
        }
    }
}

}  // namespace Pravio
