#pragma once

#include <deque>
#include <memory>
#include <string>

#include "host/control/Launcher.h"
#include "shared/base/Executor.h"

namespace Pravio {

// Launching on a real desktop: the installed application's desktop file, through AppLauncher.
// The controller's launcher wherever the platform brings none of its own.
//
// GIO waits for the session bus before it spawns, for as long as the bus takes (without end when
// it never answers), so the launches run on the calls queue, one at a time, and their answers come
// back to the main queue. While one is under way a few more wait their turn; beyond them a launch
// is dropped, and a bus that hangs holds one thread of the calls queue, never more.
class GIOLauncher final : public Launcher, public std::enable_shared_from_this<GIOLauncher> {
public:
    static constexpr std::size_t waitingAtMost = 8;

    static std::shared_ptr<GIOLauncher> make(std::shared_ptr<Executor> main, std::shared_ptr<Executor> calls);

    void launch(std::string_view appID, Answer answer) override;

private:
    struct Passkey {};

public:
    GIOLauncher(Passkey, std::shared_ptr<Executor> main, std::shared_ptr<Executor> calls);

private:
    struct Waiting {
        std::string appID;
        Answer answer;
    };
    void startNext();

    const std::shared_ptr<Executor> main_;
    const std::shared_ptr<Executor> calls_;
    std::deque<Waiting> waiting_;
    bool running_ = false;
};

}  // namespace Pravio
