#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Pravio {

// The user-perceived characters (extended grapheme clusters) of UTF-8 text, in order. Invalid
// UTF-8 is replaced first, so every piece is valid. A NUL is no character to type: it is left out,
// and the text on both sides of it is kept.
std::vector<std::string> graphemeClusters(std::string_view text);

// The UTF-16 code units of valid UTF-8 text.
std::u16string utf16Units(std::string_view text);

}  // namespace Pravio
