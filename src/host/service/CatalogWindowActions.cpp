/*
 * Looks up the window's record on the calling thread, then hands the action to the worker.
 */
#include "host/service/CatalogWindowActions.h"

#include <string>

#include "host/catalog/Catalog.h"
#include "host/control/WindowControl.h"
#include "host/control/WindowOperations.h"
#include "host/service/CatalogWindow.h"

namespace Pravio {

CatalogWindowActions::CatalogWindowActions(std::shared_ptr<const Catalog> catalog,
                                           std::shared_ptr<WindowControl> control,
                                           std::shared_ptr<Executor> worker)
    : catalog_(std::move(catalog)), control_(std::move(control)), worker_(std::move(worker)) {}

bool CatalogWindowActions::perform(std::string_view action, std::uint32_t windowID) {
    if (const auto record = catalog_->scWindows.find(windowID);
        record != catalog_->scWindows.end() && control_) {
        // The task owns copies of the action text and the window record, because the caller's view
        // may be gone and the catalog changed by the time it runs. It also shares ownership of the
        // window control.
        worker_->post(
            [control = control_, action = std::string(action), window = controlledWindow(record->second)] {
                performWindowAction(*control, action, window);
            });
    }
    return false;
}

}  // namespace Pravio
