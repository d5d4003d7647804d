#include "host/service/RaiseAndHold.h"

#include <chrono>
#include <utility>

#include "host/catalog/Catalog.h"
#include "host/control/InputInjector.h"
#include "host/control/WindowOperations.h"
#include "host/service/CatalogWindow.h"
#include "host/service/InputLog.h"
#include "shared/base/Log.h"

namespace Pravio {
namespace {

// The process of the frontmost ordinary window, which the window manager keeps on top when it
// gives it the focus.
std::optional<std::int32_t> frontmostProcessID(WindowControl& control, const Catalog& catalog) {
    const auto listed = control.onScreenWindows();
    if (!listed) {
        return std::nullopt;
    }
    for (const auto& entry : *listed) {
        if (entry.layer != 0) {
            continue;
        }
        const auto record = catalog.scWindows.find(entry.number);
        if (record != catalog.scWindows.end() && record->second.owningApplication) {
            return record->second.owningApplication->processID;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

RaiseAndHold::RaiseAndHold(InputStage& next, Executor& main, Executor& worker, const Catalog& catalog,
                           std::shared_ptr<WindowControl> windows)
    : InputFilter(next), main_(main), worker_(worker), catalog_(catalog), windows_(std::move(windows)) {}

RaiseAndHold::~RaiseAndHold() {
    // Cancelled on the main queue, where it would run: a replay never reaches a filter gone.
    replay_.cancel();
}

void RaiseAndHold::handle(const StreamInput& input) {
    const auto target = input.target();
    if (target && target->window && windows_ && catalog_.scWindows.contains(*target->window) &&
        needsRaise(input, *target->window, *target)) {
        raise(*target->window, input);
    }
    if (holding_) {
        held_.push_back(input);
    } else {
        forward(input);
    }
}

bool RaiseAndHold::needsRaise(const StreamInput& input, std::uint32_t windowID, const InputTarget& target) {
    WindowControl& control = *windows_;
    const Input& event = input.input;
    if (event.kind == InputKind::down) {
        lastKeyWindow_ = windowID;
        return windowNumberAt(control, screenPoint(event.x, event.y, target.rect)) != windowID;
    }
    if (event.kind == InputKind::scroll) {
        // Only the start of a gesture raises; the rest of it goes where the start went.
        return (!event.phase || *event.phase == InputPhase::began) &&
               windowNumberAt(control, screenPoint(event.x, event.y, target.rect)) != windowID;
    }
    if (event.kind == InputKind::key || event.kind == InputKind::text) {
        const ShareableWindow& window = catalog_.scWindows.at(windowID);
        const auto front = frontmostProcessID(control, catalog_);
        const bool wasKey = lastKeyWindow_ == windowID;
        lastKeyWindow_ = windowID;
        if (!wasKey) {
            return true;
        }
        const auto owner = window.owningApplication;
        const bool same = (owner && front && owner->processID == *front) || (!owner && !front);
        return !same || !isFocusedWindow(control, controlledWindow(window), target.rect);
    }
    return false;
}

void RaiseAndHold::raise(std::uint32_t windowID, const StreamInput& input) {
    const ShareableWindow& window = catalog_.scWindows.at(windowID);
    holding_ = true;
    raising_ += 1;
    const std::weak_ptr<RaiseAndHold*> weakSelf = self_;
    // The window manager may take its time (or never) to carry a raise out: that wait is the
    // worker's, and the held input goes on once it has reported back. The raise itself waits for
    // the input of the same session handed on before it (text still being typed), which must land
    // where it was aimed; another session's text is not waited for, so none can hold raises back.
    auto job = [weakSelf, main = &main_, windows = windows_, controlled = controlledWindow(window), windowID,
                kind = input.input.kind] {
        bool ok = false;
        if (controlled.pid) {
            windows->activate(*controlled.pid);
            if (const auto element = axWindow(*windows, controlled)) {
                windows->setFlag(*element, WindowFlag::main, true);
                ok = windows->raise(*element);
            }
        }
        if (logInputEnabled()) {
            log("Input: raised window " + std::to_string(windowID) + " for " + std::string(kindName(kind)) +
                " (" + (ok ? "ok" : "AX refused") + ")");
        }
        main->post([weakSelf] {
            if (const auto self = weakSelf.lock()) {
                (*self)->raised();
            }
        });
    };
    afterForwarded(input.session,
                   [worker = &worker_, job = std::move(job)]() mutable { worker->post(std::move(job)); });
}

void RaiseAndHold::raised() {
    raising_ -= 1;
    if (!waiting_ && !waitedEnough_) {
        waiting_ = true;
        replay_ = main_.postAfter(
            std::chrono::duration_cast<Executor::Clock::duration>(std::chrono::duration<double>(holdSeconds)),
            [this] {
                waiting_ = false;
                waitedEnough_ = true;
                replay();
            });
        return;
    }
    replay();
}

void RaiseAndHold::replay() {
    if (raising_ > 0 || !waitedEnough_) {
        return;
    }
    holding_ = false;
    waitedEnough_ = false;
    auto held = std::exchange(held_, {});
    for (const auto& input : held) {
        forward(input);
    }
}

}  // namespace Pravio
