#pragma once

#include <string>

namespace Pravio {

// The name this computer goes by in the viewer's greetings: the pretty host name that
// systemd-hostnamed keeps (asked over the system bus, given at most 500 ms), else the kernel's host
// name, else "Linux". Asked once per process; the first call may wait for that time-out.
std::string greetingName();

}  // namespace Pravio
