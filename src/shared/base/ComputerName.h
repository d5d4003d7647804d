#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Pravio {

// What the computer goes by when the system gives it no name.
inline constexpr std::string_view unnamedComputer = "Linux";

// The computer's name as people call it: the pretty host name that systemd-hostnamed keeps (asked
// over the system bus, at most half a second), else the kernel's host name. None when neither has
// one. Blocks: call it once, not per message. The host names its desktop by it, the viewer greets
// with it; both fall back to `unnamedComputer`.
std::optional<std::string> computerName();

// The choice computerName() makes between the two names the system gave (none where it gave none):
// the first that has text.
std::optional<std::string> chosenComputerName(std::optional<std::string> pretty,
                                              std::optional<std::string> kernel);

}  // namespace Pravio
