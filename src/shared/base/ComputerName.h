#pragma once

#include <optional>
#include <string>

namespace Pravio {

// The computer's name as people call it: the pretty host name that systemd-hostnamed keeps (asked
// over the system bus, at most half a second), else the kernel's host name. None when neither has
// one. Blocks: call it once, not per message. The host names its desktop by it, the viewer greets
// with it.
std::optional<std::string> computerName();

}  // namespace Pravio
