#pragma once

#include <string>
#include <string_view>

namespace Pravio {

// The canonically composed (NFC) form of a text, so that names typed or sent in different
// normalisations compare equal and order by their code points. Invalid UTF-8 is replaced first.
std::string composedText(std::string_view text);

// Whether a comes before b by the code points of their composed forms (upper case before lower).
bool composedLess(std::string_view a, std::string_view b);

}  // namespace Pravio
