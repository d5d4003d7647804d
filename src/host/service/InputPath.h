#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/HostPlatform.h"
#include "host/base/ScreenRect.h"
#include "shared/base/Executor.h"
#include "shared/messages/Input.h"

namespace Pravio {

class Catalog;
class DisplayWake;
class InputInjector;
class StreamOwner;
class StreamPipeline;

// The way from a client's input for one of its streams to the injector: the permission to post
// events, raising the stream's window first when another one is in the way, holding input back
// while it rises and replaying it after, letting go of held buttons, and the window last typed
// into. Where no cursor is watched, each input's position is echoed to its client as the pointer.
// Main queue only.
class InputPath : public std::enable_shared_from_this<InputPath> {
public:
    struct Parts {
        std::shared_ptr<Executor> main;
        HostPlatform platform;
        std::shared_ptr<Catalog> catalog;
        std::shared_ptr<InputSink> sink;
        std::shared_ptr<InputInjector> injector;
        std::shared_ptr<DisplayWake> displayWake;  // none where the display has no power control
        // Read for every input that needs the grant; never prompts.
        std::function<bool()> accessibility;
        bool cursorWatched = false;
    };

    // `owner` outlives the path.
    static std::shared_ptr<InputPath> make(StreamOwner& owner, Parts parts);

    void handleInput(const Input& input, const std::shared_ptr<StreamPipeline>& pipeline);
    // Lets go of every held button inside `rect`, when any is held.
    void releaseHeldButtons(const ScreenRect& rect);

    std::optional<std::uint32_t> lastKeyWindow() const { return lastKeyWindow_; }
    bool inputHeld() const { return inputHeld_; }

private:
    InputPath(StreamOwner& owner, Parts parts);
    void holdInput(double seconds);
    void replayInput();
    void injectInput(const std::weak_ptr<StreamPipeline>& pipeline, const Input& input);
    std::string focusedElementDescription();
    void echoPointer(const Input& input, const StreamPipeline& pipeline);

    StreamOwner& owner_;
    const Parts parts_;
    std::optional<std::uint32_t> lastKeyWindow_;
    bool inputHeld_ = false;
    std::deque<std::function<void()>> inputQueue_;
    bool warnedAccessibility_ = false;
};

}  // namespace Pravio
