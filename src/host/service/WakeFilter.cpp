/*
 * Passes each input to the next stage, first declaring user activity when the screen is locked and
 * the input qualifies.
 */
#include "host/service/WakeFilter.h"

#include "host/control/DisplayWake.h"

namespace Pravio {

WakeFilter::WakeFilter(InputStage& next, std::shared_ptr<DisplayWake> wake)
    : InputFilter(next), wake_(std::move(wake)) {}

void WakeFilter::handle(const StreamInput& input) {
    // The lock query comes last, so ordinary moves skip it.
    if (wake_ && (input.input.kind != InputKind::move || input.recovering) && wake_->isScreenLocked()) {
        wake_->declareUserActivity();
    }
    forward(input);
}

}  // namespace Pravio
