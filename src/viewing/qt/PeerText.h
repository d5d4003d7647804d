#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Pravio {

// Text from a peer made fit to show: control characters become spaces, invalid UTF-8 is replaced
// and the text is cut to `limit` characters (with an ellipsis).
std::string peerText(std::string_view text, std::size_t limit = 256);

// A peer's text as a window title: "[*]" is doubled so the title shows it as written.
std::string windowTitleText(std::string_view text);

}  // namespace Pravio
