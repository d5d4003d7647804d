#pragma once

#include <memory>

#include "host/control/WindowActions.h"
#include "shared/base/Executor.h"

namespace Pravio {

class Catalog;
class WindowControl;

// Window actions on a real desktop: the catalog's record of the window, acted on through window
// control. The controller's window actions wherever the platform brings none of its own; nothing
// happens without window control or for a window the catalog doesn't list. An action waits for the
// window manager to carry it out, so it is made on `worker`, a serial queue that keeps actions in
// the order they were asked for; perform returns before it is done.
class CatalogWindowActions final : public WindowActions {
public:
    CatalogWindowActions(std::shared_ptr<const Catalog> catalog, std::shared_ptr<WindowControl> control,
                         std::shared_ptr<Executor> worker);
    bool perform(std::string_view action, std::uint32_t windowID) override;

private:
    std::shared_ptr<const Catalog> catalog_;
    std::shared_ptr<WindowControl> control_;
    std::shared_ptr<Executor> worker_;
};

}  // namespace Pravio
