#pragma once

#include <string_view>

namespace Pravio {

// The desktop's power and session services behind DisplayWake. One call at a time, off the main
// queue: each call blocks for at most a short time-out of its own.
class DisplayPower {
public:
    virtual ~DisplayPower() = default;
    // Keeps the display from blanking or sleeping for idleness until releaseDisplay: 0 when held,
    // else the desktop's error code.
    virtual int holdDisplay(std::string_view reason) = 0;
    virtual void releaseDisplay() = 0;
    virtual bool isScreenLocked() = 0;
    // Counts as local user activity: a blanked or sleeping display wakes. 0 or an error code.
    virtual int declareUserActivity(std::string_view name) = 0;
};

}  // namespace Pravio
