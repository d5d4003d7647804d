/*
 * Hands each window action straight to the synthetic host.
 */
#include "host/synthetic/SyntheticWindowActions.h"

#include "host/synthetic/SyntheticHost.h"

namespace Pravio {

SyntheticWindowActions::SyntheticWindowActions(std::shared_ptr<SyntheticHost> host)
    : host_(std::move(host)) {}

bool SyntheticWindowActions::perform(std::string_view action, std::uint32_t windowID) {
    host_->applyWindowAction(action, windowID);
    // True says the action was handed on, not that it changed a window.
    return true;
}

}  // namespace Pravio
