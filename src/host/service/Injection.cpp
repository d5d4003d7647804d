/*
 * Hands each input to the injector, at once or through the queue when there is one. The stream's
 * target, the session's lane and the log line are settled before onQueue, so the posted tasks
 * carry copies and touch only the injector. A lane ties a session to its source number and to a
 * count of waiting text bytes that the injector shares.
 */
#include "host/service/Injection.h"

#include <algorithm>
#include <string>

#include "host/control/InputSink.h"
#include "host/control/TextFocusProbe.h"
#include "host/service/InputLog.h"
#include "shared/base/Log.h"

namespace Pravio {

Injection::Injection(InputSink& sink, std::shared_ptr<TextFocusProbe> focus, std::unique_ptr<Executor> queue)
    : sink_(sink),
      focus_(std::move(focus)),
      queue_(std::move(queue)),
      injector_(sink, InputInjector::Environment{{}, {}, {}, {}, queue_.get()}) {}

// Members are destroyed in reverse order of declaration, so without this the injector would go
// while the queue could still be running a task on it.
Injection::~Injection() {
    queue_.reset();
}

void Injection::onQueue(std::function<void()> task) {
    if (queue_) {
        queue_->post(std::move(task));
    } else {
        task();
    }
}

namespace {

// An empty session and one that has gone both report expired(); only the ownership order tells
// them apart. The empty one is the default of releaseHeldButtons, so its lane is kept.
bool isEmpty(const InputSession& session) {
    return !session.owner_before(InputSession{}) && !InputSession{}.owner_before(session);
}

}  // namespace

Injection::Lane& Injection::laneOf(const InputSession& session) {
    const auto found = lanes_.find(session);
    if (found != lanes_.end()) {
        return found->second;
    }
    // Sessions that went are forgotten as new ones come; their streams ended before they did.
    std::erase_if(lanes_, [](const auto& entry) { return entry.first.expired() && !isEmpty(entry.first); });
    // Numbers are not reused, so a new session can't be taken for a forgotten one.
    return lanes_.emplace(session, Lane{.source = nextSource_++}).first->second;
}

// Returning false for a text has also counted its bytes, so the caller must then hand it over.
// With 1,048,570 bytes waiting, a text of 6 bytes still fits and one of 7 is left out.
bool Injection::leaveOut(Lane& lane, const Input& input) {
    if (input.kind != InputKind::text || !input.text) {
        return false;
    }
    const std::size_t waiting = lane.waitingText->load();
    if (waiting == 0) {
        lane.leftOutLogged = false;
    }
    if (waiting + input.text->size() <= maxWaitingTextBytes) {
        lane.waitingText->fetch_add(input.text->size());
        return false;
    }
    if (!std::exchange(lane.leftOutLogged, true)) {
        log("Input: text left out; more than " + std::to_string(maxWaitingTextBytes >> 20) +
            " MiB of the device's typing is still waiting");
    }
    return true;
}

void Injection::handle(const StreamInput& input) {
    const auto target = input.target();
    // Comes before leaveOut, which would otherwise count bytes of a text that never reaches the
    // injector to be taken off again.
    if (!target) {
        return;
    }
    const Input& event = input.input;
    Lane& lane = laneOf(input.session);
    if (leaveOut(lane, event)) {
        return;
    }
    // A sink that takes inputs whole logs where each one went itself.
    if (logInputEnabled() && event.kind != InputKind::move && !sink_.takesWholeInputs()) {
        std::string line = "Input: " + std::string(kindName(event.kind)) + " at " +
                           describe(screenPoint(event.x, event.y, target->rect)) + " in " +
                           describe(target->rect);
        if (event.kind == InputKind::key || event.kind == InputKind::text) {
            line += " \u2192 focus " + (focus_ ? focus_->focusedElementDescription() : std::string("none"));
        }
        log(line);
    }
    InputInjector::Origin origin{.source = lane.source};
    if (event.kind == InputKind::text && event.text) {
        origin.waitingText = lane.waitingText;
    }
    onQueue([this, event, target = *target, origin = std::move(origin)]() mutable {
        injector_.applyTo(event, target, std::move(origin));
    });
}

void Injection::afterHandled(const InputSession& session, std::function<void()> task) {
    // The source is looked up before posting, because lanes_ belongs to the caller's queue.
    onQueue([this, source = laneOf(session).source, task = std::move(task)]() mutable {
        injector_.whenDone(std::move(task), source);
    });
}

void Injection::streamEnded(const InputSession& session, std::uint16_t stream) {
    const auto lane = lanes_.find(session);
    if (lane == lanes_.end()) {
        return;  // it never handed anything over
    }
    onQueue([this, source = lane->second.source, stream] { injector_.drop(source, stream); });
}

void Injection::releaseHeldButtons(const ScreenRect& rect, const InputSession& session) {
    // In turn behind the session's inputs before it (text still being typed too), which may press
    // buttons.
    afterHandled(session, [this, rect] {
        // Read inside the task, since a press still queued at the call is not in the records yet.
        const auto& buttons = injector_.buttons();
        if (std::any_of(buttons.begin(), buttons.end(), [](const auto& button) { return button.down; })) {
            injector_.releaseButtons(rect);
        }
    });
}

}  // namespace Pravio
