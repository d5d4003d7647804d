#pragma once

#include "host/control/InputEvent.h"

namespace Pravio {

// Where the injector's events go: the X server through XTest on the desktop, a recording in tests.
// Called on the host's main queue only. An event the sink can't realise is dropped silently; a
// sink never blocks for longer than one round trip to its display.
class InputSink {
public:
    virtual ~InputSink() = default;
    virtual void post(const InputEvent& event) = 0;
};

}  // namespace Pravio
