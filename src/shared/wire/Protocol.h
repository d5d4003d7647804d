#pragma once

#include <cstdint>
#include <string_view>

#include "shared/base/ApplicationIdentifier.h"

namespace Pravio {

inline constexpr int protocolVersion = 2;
inline constexpr std::size_t headerSize = 16;
inline constexpr std::string_view serviceType = "_pravio._tcp";
inline constexpr std::string_view alpn = "pravio/2";
// Every dialer sends the same name: a host is trusted by its key, never by its name.
inline constexpr std::string_view tlsServerName = "pravio";
inline constexpr std::uint16_t defaultPort = 47820;
inline constexpr std::uint16_t defaultWebPort = 47821;
inline constexpr std::string_view webSocketProtocol = "pravio.2";
inline constexpr std::int64_t maxVideoFrameBody = 33554432;
inline constexpr std::int64_t maxMessageBody = 4194304;
inline constexpr std::int64_t maxClientMessageBody = 1048576;
inline constexpr std::string_view keychainService = applicationIdentifier;
// This build's word for its platform in greetings, welcomes and service records.
inline constexpr std::string_view platformWord = "linux";

}  // namespace Pravio
