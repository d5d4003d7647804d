#pragma once

#include <functional>
#include <string>

namespace Pravio {

// Tells whether the element with the keyboard focus on the desktop takes text. A probe that must
// ask another process does so on a thread of its own: these calls only read its latest answer and
// never wait. Any thread.
class TextFocusProbe {
public:
    virtual ~TextFocusProbe() = default;
    // The latest answer: false when nothing has the focus, the desktop can't be asked, or no
    // answer came yet.
    virtual bool isEditingText() = 0;
    // For the input log: the focused element's application and role, "none" without one.
    virtual std::string focusedElementDescription() { return "none"; }
    // From now on the probe keeps its answer current and calls `changed`, on a thread of its own,
    // once its first answer is in and whenever it may have changed since; until unfollow(), after
    // which `changed` is never called again. A probe that answers at once needs neither.
    virtual void follow(std::function<void()> changed) { (void)changed; }
    virtual void unfollow() {}
};

}  // namespace Pravio
