#pragma once

#include <string>
#include <system_error>

namespace Pravio {

// Why our side ended a TLS connection that the library itself would have let through. Every other
// failure (the transport's, the TLS library's, a time-out) is passed on in its own category, so
// `error == TLSError::peerKeyRefused` singles out a host that answered with another key.
enum class TLSError {
    // The peer's key fingerprint is not the pinned one.
    peerKeyRefused = 1,
    // The peer presented no certificate, or one whose key is not a P-256 key.
    peerKeyUnusable,
    // The handshake finished without agreeing on our application protocol.
    protocolMismatch,
};

const std::error_category& tlsErrorCategory();

inline std::error_code make_error_code(TLSError error) {
    return {static_cast<int>(error), tlsErrorCategory()};
}

}  // namespace Pravio

template <>
struct std::is_error_code_enum<Pravio::TLSError> : std::true_type {};
