#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/HostPlatform.h"
#include "host/service/GrantFilter.h"
#include "host/service/Injection.h"
#include "host/service/PointerEcho.h"
#include "host/service/RaiseAndHold.h"
#include "host/service/WakeFilter.h"
#include "shared/base/Executor.h"
#include "shared/messages/Input.h"

namespace Pravio {

class Catalog;
class DisplayWake;
class StreamOwner;
class StreamPipeline;

// The way from a client's input for one of its streams to the desktop, as a chain of filters:
// waking the screen, the grant to post events, echoing the pointer where no cursor is watched,
// raising the stream's window and holding input while it rises, and last the injection, which
// alone lets go of held buttons. The controller reaches input only through here. Main queue only.
class InputPath {
public:
    struct Parts {
        std::shared_ptr<Executor> main;
        std::shared_ptr<Executor> worker;  // a serial queue where windows are raised
        HostPlatform platform;
        std::shared_ptr<Catalog> catalog;
        std::shared_ptr<InputSink> sink;           // none: the input goes nowhere
        std::shared_ptr<DisplayWake> displayWake;  // none where the display has no power control
        // Read for every input that needs the grant; never prompts.
        std::function<bool()> accessibility;
        bool cursorWatched = false;
    };

    // `owner` outlives the path.
    InputPath(StreamOwner& owner, Parts parts);

    InputPath(const InputPath&) = delete;
    InputPath& operator=(const InputPath&) = delete;

    void handleInput(const Input& input, const std::shared_ptr<StreamPipeline>& pipeline);
    // The stream is going: nothing it pressed stays held.
    void streamClosing(const StreamPipeline& pipeline);

    std::optional<std::uint32_t> lastKeyWindow() const { return raise_.lastKeyWindow(); }
    bool inputHeld() const { return raise_.holding(); }

private:
    InputStage& afterGrant();

    StreamOwner& owner_;
    const Parts parts_;
    // The chain, last stage first: each is made with the one after it.
    const std::shared_ptr<InputSink> sink_;
    Injection injection_;
    RaiseAndHold raise_;
    std::optional<PointerEcho> echo_;
    GrantFilter grant_;
    WakeFilter wake_;
};

}  // namespace Pravio
