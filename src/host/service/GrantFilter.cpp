/*
 * Asks for the grant afresh on each input, so a change takes effect with the next one, and logs
 * only the first drop.
 */
#include "host/service/GrantFilter.h"

#include "shared/base/Log.h"

namespace Pravio {

GrantFilter::GrantFilter(InputStage& next, std::function<bool()> granted)
    : InputFilter(next), granted_(std::move(granted)) {}

void GrantFilter::handle(const StreamInput& input) {
    if (granted_()) {
        forward(input);
        return;
    }
    if (!warned_) {
        warned_ = true;
        log("Input needs Accessibility; ignoring it.");
    }
}

}  // namespace Pravio
