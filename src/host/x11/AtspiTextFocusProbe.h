#pragma once

#include <memory>
#include <string>

#include "host/control/TextFocusProbe.h"

namespace Pravio {

// Reads the focused element through the accessibility bus (AT-SPI): the active window of each
// accessible application, the element in it with the focus, then its role, or whether it is
// editable text. Every question goes to the bus from a thread of the probe's own with a main context
// of its own, started at the first follow(); the focus is followed there through focus events
// between checks four times a second. Our own application is never asked. Without an accessibility
// bus every answer is false, said once in the log.
class AtspiTextFocusProbe final : public TextFocusProbe {
public:
    // `display` is where the bus's address may be found (the default display when empty).
    explicit AtspiTextFocusProbe(std::string display = {});
    // Never waits: the probe's thread ends after the question it may be waiting on.
    ~AtspiTextFocusProbe() override;

    bool isEditingText() override;
    std::string focusedElementDescription() override;
    void follow(std::function<void()> changed) override;
    void unfollow() override;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace Pravio
