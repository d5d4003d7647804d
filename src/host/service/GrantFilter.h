#pragma once

#include <functional>

#include "host/service/InputFilter.h"

namespace Pravio {

// Hands input on only while the system grants the host leave to post events; without it the
// input is dropped, and the first time that is logged.
class GrantFilter final : public InputFilter {
public:
    // `granted` is asked for every input and never prompts.
    GrantFilter(InputStage& next, std::function<bool()> granted);

    void handle(const StreamInput& input) override;

private:
    const std::function<bool()> granted_;
    bool warned_ = false;
};

}  // namespace Pravio
