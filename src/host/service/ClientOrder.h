#pragma once

#include <string>
#include <string_view>

namespace Pravio {

// The form in which names are compared for the client list: canonically composed, so that two
// spellings of one text (a precomposed "é" and "e" with a combining accent) compare equal, with
// bytes that are not UTF-8 replaced first. Comparing these keys byte by byte orders names by their
// Unicode scalar values: no locale, capitals before small letters.
std::string nameOrderKey(std::string_view name);

}  // namespace Pravio
