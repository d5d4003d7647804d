#pragma once

#include <string_view>

namespace Pravio {

// A device's platform word (as in the greeting, the welcome and the TXT key "os") to one of seven
// kinds: "macos" 0, "ios" 1, "ipados" 2, "tvos" 3, "kelvo" 4, "windows" 5, anything else 6. The
// comparison is exact, case included.
int platformKind(std::string_view word);

// The symbol (a Glyph name) drawn for a device of that kind.
std::string_view platformSymbol(int kind);

}  // namespace Pravio
