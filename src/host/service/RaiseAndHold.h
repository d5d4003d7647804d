#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "host/service/InputFilter.h"
#include "shared/base/CancelHandle.h"
#include "shared/base/Executor.h"

namespace Pravio {

class Catalog;
class WindowControl;

// Brings a window stream's window to the front before a click, the start of a scroll or typing
// reaches it when another window is in the way, and holds every input of every stream back until
// the raise is done and for a moment after, so the window manager has put the window on top before
// the input arrives; held input is handed on in order, never dropped. The raise waits for the window
// manager, so it runs on the worker queue, never on the main one, and only once the input of the same
// session handed on before it has taken effect. Keeps the window last clicked or typed into.
class RaiseAndHold final : public InputFilter {
public:
    // How long input waits after a raise is done; a raise while input waits doesn't make it wait
    // longer, but input waits until every raise asked for is done.
    static constexpr double holdSeconds = 0.12;

    // Without `windows` (a desktop without window control) nothing is raised. `catalog`, `main`
    // and `worker` (a serial queue, where window changes are made in order) outlive the filter.
    RaiseAndHold(InputStage& next, Executor& main, Executor& worker, const Catalog& catalog,
                 std::shared_ptr<WindowControl> windows);
    ~RaiseAndHold() override;

    void handle(const StreamInput& input) override;

    std::optional<std::uint32_t> lastKeyWindow() const { return lastKeyWindow_; }
    bool holding() const { return holding_; }

private:
    // True when the input needs the stream's window `window` in front first.
    bool needsRaise(const StreamInput& input, std::uint32_t window, const InputTarget& target);
    void raise(std::uint32_t window, const StreamInput& input);
    void raised();
    void replay();

    Executor& main_;
    Executor& worker_;
    const Catalog& catalog_;
    const std::shared_ptr<WindowControl> windows_;
    std::optional<std::uint32_t> lastKeyWindow_;
    bool holding_ = false;
    int raising_ = 0;            // raises asked for and not yet done
    bool waiting_ = false;       // the moment after the first raise done is running
    bool waitedEnough_ = false;  // and has passed
    std::deque<StreamInput> held_;
    CancelHandle replay_;
    // Raises done report back only while the filter lives.
    std::shared_ptr<RaiseAndHold*> self_ = std::make_shared<RaiseAndHold*>(this);
};

}  // namespace Pravio
