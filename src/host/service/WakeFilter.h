#pragma once

#include <memory>

#include "host/service/InputFilter.h"

namespace Pravio {

class DisplayWake;

// Wakes a locked screen for any input but a pointer move, and for a move too while its stream
// waits for the display: a pointer move alone never wakes the display. Hands on every input.
class WakeFilter final : public InputFilter {
public:
    // Without `wake` (a display without power control) it only hands on.
    WakeFilter(InputStage& next, std::shared_ptr<DisplayWake> wake);

    void handle(const StreamInput& input) override;

private:
    const std::shared_ptr<DisplayWake> wake_;
};

}  // namespace Pravio
