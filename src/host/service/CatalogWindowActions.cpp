#include "host/service/CatalogWindowActions.h"

#include "host/catalog/Catalog.h"
#include "host/control/WindowControl.h"
#include "host/control/WindowOperations.h"
#include "host/service/CatalogWindow.h"

namespace Pravio {

CatalogWindowActions::CatalogWindowActions(std::shared_ptr<const Catalog> catalog,
                                           std::shared_ptr<WindowControl> control)
    : catalog_(std::move(catalog)), control_(std::move(control)) {}

bool CatalogWindowActions::perform(std::string_view action, std::uint32_t windowID) {
    if (const auto record = catalog_->scWindows.find(windowID);
        record != catalog_->scWindows.end() && control_) {
        performWindowAction(*control_, action, controlledWindow(record->second));
    }
    return false;
}

}  // namespace Pravio
