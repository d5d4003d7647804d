#pragma once

#include <memory>

#include "host/base/ScreenRect.h"
#include "host/control/InputInjector.h"
#include "host/service/InputFilter.h"
#include "shared/base/Executor.h"

namespace Pravio {

class InputSink;
class TextFocusProbe;

// The end of the input path: each input that is still for a live stream goes to the injector, at
// the stream's target as it is at that moment. The injector's button records live here, so this is
// the one place that lets go of held buttons. The target and the log line are taken on the
// caller's (main) queue; with a `queue` of its own the injector and the sink run only there, in
// the order the inputs came, so a sink that waits on its display never holds up the main queue.
class Injection final : public InputStage {
public:
    // `sink` outlives the stage; `focus` (none where the desktop has none) names the focused element
    // in the input log. Without `queue` the input is applied as it is handed over. What is still
    // queued when the stage goes is dropped; the sink lets go of what it holds when it goes.
    Injection(InputSink& sink, std::shared_ptr<TextFocusProbe> focus,
              std::unique_ptr<Executor> queue = nullptr);
    ~Injection() override;

    Injection(const Injection&) = delete;
    Injection& operator=(const Injection&) = delete;

    void handle(const StreamInput& input) override;
    void afterHandled(std::function<void()> task) override;
    // Lets go of every held button at the middle of `rect`, and then of every key still down, when
    // any button is held.
    void releaseHeldButtons(const ScreenRect& rect);

private:
    void onQueue(std::function<void()> task);

    InputSink& sink_;
    const std::shared_ptr<TextFocusProbe> focus_;
    // Ended first (in the destructor): its thread may be in the middle of the injector's work.
    std::unique_ptr<Executor> queue_;
    InputInjector injector_;
};

}  // namespace Pravio
