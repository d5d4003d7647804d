#include "host/service/InputPath.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>

#include "host/catalog/Catalog.h"
#include "host/control/DisplayWake.h"
#include "host/control/InputInjector.h"
#include "host/control/WindowOperations.h"
#include "host/service/CatalogWindow.h"
#include "host/service/ClientRecord.h"
#include "host/service/ClientSession.h"
#include "host/service/StreamOwner.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/Log.h"
#include "shared/messages/Pointer.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {
namespace {

constexpr double raiseHold = 0.12;

bool logInputEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("PRAVIO_LOG_INPUT");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return enabled;
}

// The way the platform prints a number in a point or rectangle: always with a decimal fraction.
std::string decimal(double value) {
    std::ostringstream out;
    out << value;
    std::string text = out.str();
    if (text.find_first_of(".einf") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string describe(ScreenPoint p) {
    return "(" + decimal(p.x) + ", " + decimal(p.y) + ")";
}

std::string describe(const ScreenRect& r) {
    return "(" + decimal(r.x) + ", " + decimal(r.y) + ", " + decimal(r.width) + ", " + decimal(r.height) +
           ")";
}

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

std::shared_ptr<InputPath> InputPath::make(StreamOwner& owner, Parts parts) {
    return std::shared_ptr<InputPath>(new InputPath(owner, std::move(parts)));
}

InputPath::InputPath(StreamOwner& owner, Parts parts) : owner_(owner), parts_(std::move(parts)) {}

void InputPath::releaseHeldButtons(const ScreenRect& rect) {
    for (const auto& button : parts_.injector->buttons()) {
        if (button.down) {
            parts_.injector->releaseButtons(rect);
            return;
        }
    }
}

void InputPath::handleInput(const Input& input, const std::shared_ptr<StreamPipeline>& pipeline) {
    StreamPipeline& p = *pipeline;
    const auto& displayWake = parts_.displayWake;
    if (input.t != "move" || p.recovering()) {
        if (displayWake && displayWake->isScreenLocked()) {
            displayWake->declareUserActivity();
        }
    }
    // A sink that takes inputs whole acts on the host's own desktop, which needs no grant.
    const bool allowed = parts_.sink->takesWholeInputs() || parts_.accessibility();
    if (!allowed) {
        if (!warnedAccessibility_) {
            warnedAccessibility_ = true;
            log("Input needs Accessibility; ignoring it.");
        }
        return;
    }

    const bool windowSource = p.source().kind == "window" && p.source().window.has_value();
    const Catalog& catalog = *parts_.catalog;
    const auto record = windowSource ? catalog.scWindows.find(*p.source().window) : catalog.scWindows.end();
    if (record != catalog.scWindows.end() && parts_.platform.windows) {
        WindowControl& control = *parts_.platform.windows;
        const std::uint32_t windowID = *p.source().window;
        const ShareableWindow& window = record->second;
        bool raise = false;
        if (input.t == "down") {
            const auto at = windowNumberAt(control, screenPoint(input.x, input.y, p.rect()));
            lastKeyWindow_ = windowID;
            raise = at != windowID;
        } else if (input.t == "scroll") {
            if (!input.phase || *input.phase == "began") {
                raise = windowNumberAt(control, screenPoint(input.x, input.y, p.rect())) != windowID;
            }
        } else if (input.t == "key" || input.t == "text") {
            const auto front = frontmostProcessID(control, catalog);
            const bool wasKey = lastKeyWindow_ == windowID;
            lastKeyWindow_ = windowID;
            if (!wasKey) {
                raise = true;
            } else {
                const auto owner = window.owningApplication;
                const bool same = (owner && front && owner->processID == *front) || (!owner && !front);
                raise = !same || !isFocusedWindow(control, controlledWindow(window), p.rect());
            }
        }
        if (raise) {
            bool ok = false;
            if (window.owningApplication) {
                control.activate(window.owningApplication->processID);
                if (const auto element = axWindow(control, controlledWindow(window))) {
                    control.setFlag(*element, WindowFlag::main, true);
                    ok = control.raise(*element);
                }
            }
            if (logInputEnabled()) {
                log("Input: raised window " + std::to_string(windowID) + " for " + escapedForLog(input.t) +
                    " (" + (ok ? "ok" : "AX refused") + ")");
            }
            holdInput(raiseHold);
        }
    }

    const std::weak_ptr<StreamPipeline> weakPipeline = pipeline;
    if (inputHeld_) {
        inputQueue_.push_back(weakly(shared_from_this(), [weakPipeline, input](InputPath& path) {
            path.injectInput(weakPipeline, input);
        }));
    } else {
        injectInput(weakPipeline, input);
    }
    echoPointer(input, p);
}

void InputPath::echoPointer(const Input& input, const StreamPipeline& pipeline) {
    // Where no cursor is watched, the client's own pointer is where its input put it.
    if (parts_.cursorWatched || !parts_.platform.fixedCursor || !input.x || !input.y) {
        return;
    }
    if (const auto session = owner_.sessionOf(pipeline); session && owner_.record(*session).wantsCursor) {
        const Pointer echo{.x = *input.x, .y = *input.y, .visible = true};
        session->send(frame(MessageType::pointer, pipeline.streamID(), false, asBytes(encodeJSON(echo))));
    }
}

void InputPath::holdInput(double seconds) {
    if (inputHeld_) {
        return;
    }
    inputHeld_ = true;
    parts_.main->postAfter(
        std::chrono::duration_cast<Executor::Clock::duration>(std::chrono::duration<double>(seconds)),
        weakly(shared_from_this(), [](InputPath& path) { path.replayInput(); }));
}

void InputPath::replayInput() {
    inputHeld_ = false;
    auto held = std::exchange(inputQueue_, {});
    for (auto& delivery : held) {
        delivery();
    }
}

void InputPath::injectInput(const std::weak_ptr<StreamPipeline>& weakPipeline, const Input& input) {
    const auto pipeline = weakPipeline.lock();
    if (!pipeline || pipeline->ended()) {
        return;
    }
    // A sink that takes inputs whole logs where each one went itself.
    const bool whole = parts_.sink->takesWholeInputs();
    if (logInputEnabled() && input.t != "move" && !whole) {
        std::string line = "Input: " + escapedForLog(input.t) + " at " +
                           describe(screenPoint(input.x, input.y, pipeline->rect())) + " in " +
                           describe(pipeline->rect());
        if (input.t == "key" || input.t == "text") {
            line += " \u2192 focus " + focusedElementDescription();
        }
        log(line);
    }
    const bool window = pipeline->source().kind == "window";
    parts_.injector->applyTo(input, InputTarget{.rect = pipeline->rect(),
                                                .window = window ? pipeline->source().window : std::nullopt,
                                                .stream = pipeline->streamID()});
}

std::string InputPath::focusedElementDescription() {
    return parts_.platform.textFocus ? parts_.platform.textFocus->focusedElementDescription() : "none";
}

}  // namespace Pravio
