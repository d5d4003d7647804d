#pragma once

#include <string>

namespace Pravio {

// Asks the desktop whether the element with the keyboard focus takes text. Main thread only.
class TextFocusProbe {
public:
    virtual ~TextFocusProbe() = default;
    // False when there is no focused element or the desktop can't be asked.
    virtual bool isEditingText() = 0;
    // For the input log: the focused element's application and role, "none" without one.
    virtual std::string focusedElementDescription() { return "none"; }
};

}  // namespace Pravio
