#pragma once

#include <memory>

#include "host/control/TextFocusProbe.h"

namespace Pravio {

// Reads the focused element through AT-SPI: the active window of each accessible application,
// the element in it with the focus, then its role, or whether it is editable text. Without an
// accessibility bus every answer is false, said once in the log. Main thread only.
class AtspiTextFocusProbe final : public TextFocusProbe {
public:
    AtspiTextFocusProbe();
    ~AtspiTextFocusProbe() override;

    bool isEditingText() override;
    std::string focusedElementDescription() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Pravio
