#pragma once

#include <optional>
#include <string_view>

#include "shared/base/Bytes.h"
#include "shared/identity/Identity.h"

namespace Pravio {

// A browser has no TLS client certificate, so each side signs the other's fresh nonce and key inside
// the stream. Signatures are ECDSA P-256 over SHA-256; on the wire the 64-byte r-then-s form.
namespace Possession {

inline constexpr std::string_view hostLabel = "pravio-host-v2";
inline constexpr std::string_view clientLabel = "pravio-client2";

// The label, then the nonce the other side sent, then the other side's fingerprint.
Bytes hostMessage(ByteView browserNonce, ByteView browserFingerprint);
Bytes clientMessage(ByteView hostNonce, ByteView hostFingerprint);

// The 64-byte r-then-s signature of the message with the identity's key, or none.
std::optional<Bytes> sign(const Identity& identity, ByteView message);

// Whether the signature (64 raw bytes, or DER) is valid for the message under the P-256 key given as
// a DER SubjectPublicKeyInfo. Anything malformed is simply false.
bool verify(ByteView signature, ByteView subjectPublicKeyInfo, ByteView message);

// What the host sends a browser that identified itself.
std::optional<Bytes> hostSignature(const Identity& host, ByteView browserNonce, ByteView browserFingerprint);

// Whether a browser's attestation signs this session's nonce and this host's key.
bool verifyClientSignature(ByteView signature, ByteView browserSubjectPublicKeyInfo, ByteView sessionNonce,
                           ByteView hostFingerprint);

}  // namespace Possession
}  // namespace Pravio
