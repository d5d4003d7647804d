#pragma once

#include <memory>

#include "host/control/WindowActions.h"

namespace Pravio {

class Catalog;
class WindowControl;

// Window actions on a real desktop: the catalog's record of the window, acted on through window
// control. The controller's window actions wherever the platform brings none of its own; nothing
// happens without window control or for a window the catalog doesn't list.
class CatalogWindowActions final : public WindowActions {
public:
    CatalogWindowActions(std::shared_ptr<const Catalog> catalog, std::shared_ptr<WindowControl> control);
    bool perform(std::string_view action, std::uint32_t windowID) override;

private:
    std::shared_ptr<const Catalog> catalog_;
    std::shared_ptr<WindowControl> control_;
};

}  // namespace Pravio
