#pragma once

#include <string>
#include <string_view>

namespace Pravio {

bool isValidUTF8(std::string_view text);
// Each byte that starts no valid sequence becomes U+FFFD; text from other programs and peers is
// never refused for its encoding.
std::string replacingInvalidUTF8(std::string_view text);

}  // namespace Pravio
