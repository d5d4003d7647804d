#pragma once

#include <optional>
#include <string>

namespace Pravio {

// The computer's name as people call it: the pretty host name that the host name service keeps
// (asked over the system bus, at most half a second), else the kernel's host name. None when
// neither has one. Blocks: call it once, not per message.
std::optional<std::string> computerName();

}  // namespace Pravio
