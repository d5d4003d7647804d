#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/control/Launcher.h"
#include "shared/base/Executor.h"

namespace Pravio {

class Catalog;
class WindowActions;

// A paired client's window actions and application launches. Neither has an answer: the client
// sees the result in the catalog changes that the refreshes after them bring. Main queue only.
class DesktopActions final : public std::enable_shared_from_this<DesktopActions> {
public:
    static std::shared_ptr<DesktopActions> make(std::shared_ptr<Executor> main,
                                                std::shared_ptr<Catalog> catalog,
                                                std::shared_ptr<Launcher> launcher,
                                                std::shared_ptr<WindowActions> windowActions);

    DesktopActions(const DesktopActions&) = delete;
    DesktopActions& operator=(const DesktopActions&) = delete;

    void windowActionReceived(const std::string& action, std::uint32_t window);
    // Starts only an application the catalog lists.
    void launchApp(const std::string& app);

private:
    struct Passkey {};

public:
    DesktopActions(Passkey, std::shared_ptr<Executor> main, std::shared_ptr<Catalog> catalog,
                   std::shared_ptr<Launcher> launcher, std::shared_ptr<WindowActions> windowActions);

private:
    void launched(const Launcher::Result& result);
    // One pass of the refreshes that follow a launch: wait, refresh, and go on after the refresh
    // ended.
    void launchRefresh(int pass);

    const std::shared_ptr<Executor> main_;
    const std::shared_ptr<Catalog> catalog_;
    const std::shared_ptr<Launcher> launcher_;
    const std::shared_ptr<WindowActions> windowActions_;
};

}  // namespace Pravio
