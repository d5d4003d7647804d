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

void Injection::handle(const StreamInput& input) {
    const auto target = input.target();
    if (!target) {
        return;
    }
    const Input& event = input.input;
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
    onQueue([this, event, target = *target] { injector_.applyTo(event, target); });
}

void Injection::afterHandled(std::function<void()> task) {
    onQueue([this, task = std::move(task)]() mutable { injector_.whenDone(std::move(task)); });
}

void Injection::releaseHeldButtons(const ScreenRect& rect) {
    // In turn behind the inputs before it (text still being typed too), which may press buttons.
    afterHandled([this, rect] {
        const auto& buttons = injector_.buttons();
        if (std::any_of(buttons.begin(), buttons.end(), [](const auto& button) { return button.down; })) {
            injector_.releaseButtons(rect);
        }
    });
}

}  // namespace Pravio
