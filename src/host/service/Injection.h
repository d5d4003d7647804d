#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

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
// Each session's input keeps its own order and the sessions take turns, so one session's long
// text holds up no other's input; what a session may have waiting to be typed is bounded, and what
// a stream still had to type goes with the stream. Main queue only.
class Injection final : public InputStage {
public:
    // Bytes of text one session may have waiting to be typed (handed over and not typed yet); a
    // text that would take it over this is left out, with one log line until the session's typing
    // has caught up. A megabyte is at least 262,144 characters of any script.
    static constexpr std::size_t maxWaitingTextBytes = 1 << 20;

    // `sink` outlives the stage; `focus` (none where the desktop has none) names the focused element
    // in the input log. Without `queue` the input is applied as it is handed over. What is still
    // queued when the stage goes is dropped; the sink lets go of what it holds when it goes.
    Injection(InputSink& sink, std::shared_ptr<TextFocusProbe> focus,
              std::unique_ptr<Executor> queue = nullptr);
    ~Injection() override;

    Injection(const Injection&) = delete;
    Injection& operator=(const Injection&) = delete;

    void handle(const StreamInput& input) override;
    void afterHandled(const InputSession& session, std::function<void()> task) override;
    // Stream `stream` of `session` has ended: what it handed over and is not applied yet is
    // dropped (text being typed stops after the slice in hand).
    void streamEnded(const InputSession& session, std::uint16_t stream);
    // Lets go of every held button at the middle of `rect`, and then of every key still down, when
    // any button is held, once the input `session` handed over before has taken effect.
    void releaseHeldButtons(const ScreenRect& rect, const InputSession& session = {});

private:
    struct Lane {
        InputInjector::Source source = 0;
        // Bytes of the session's text handed to the injector and not typed yet; lowered there.
        std::shared_ptr<std::atomic<std::size_t>> waitingText = std::make_shared<std::atomic<std::size_t>>(0);
        bool leftOutLogged = false;  // since the session last had nothing waiting
    };

    Lane& laneOf(const InputSession& session);
    // Text that would take its session over the bound, said once.
    bool leaveOut(Lane& lane, const Input& input);
    void onQueue(std::function<void()> task);

    InputSink& sink_;
    const std::shared_ptr<TextFocusProbe> focus_;
    // Sessions of the inputs handed over; one gone is forgotten when another comes.
    std::map<InputSession, Lane, std::owner_less<InputSession>> lanes_;
    InputInjector::Source nextSource_ = 1;
    // Ended first (in the destructor): its thread may be in the middle of the injector's work.
    std::unique_ptr<Executor> queue_;
    InputInjector injector_;
};

}  // namespace Pravio
