#pragma once

#include <string_view>

namespace Pravio {

// The program's reverse-domain name: the system log's ident and the key store's service name.
inline constexpr std::string_view applicationIdentifier = "net.pravio.Pravio";

}  // namespace Pravio
