#pragma once

#include <string>

namespace Pravio {

// The name this computer goes by in greetings: the pretty host name that systemd-hostnamed keeps
// (asked over the system bus, given at most 500 ms), else the kernel's host name, else "Linux".
// Blocks for up to that time-out; call it where a short wait does no harm.
std::string computerName();

}  // namespace Pravio
