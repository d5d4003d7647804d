#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/Bytes.h"

namespace Pravio {

// Both sides prove they know the 8-digit code the host shows, without sending it: each derives a
// secret bound to this connection's nonce and both fingerprints, and sends one proof.
// The secret costs 150000 PBKDF2 rounds: callers derive it on a background queue.
namespace Pairing {

inline constexpr unsigned rounds = 150000;

// The labels are part of the protocol: the host, the viewer and the browser client use the same.
inline constexpr std::string_view bindLabel = "pravio-pair-2";
inline constexpr std::string_view clientProofLabel = "pravio-proof-cli";
inline constexpr std::string_view hostProofLabel = "pravio-proof-hst";

using Secret = std::array<std::uint8_t, 32>;
using Proof = std::array<std::uint8_t, 32>;

enum class ProofKind { client, host };

// A code drawn uniformly from 00000000 to 99999999. None when the secure random source fails: a
// code never falls back to a predictable value.
std::optional<std::string> newCode();

// The 8 digits of a code as a person typed it: spaces, hyphens and no-break spaces are skipped;
// any other character, or a digit count other than 8, gives none.
std::optional<std::string> normalize(std::string_view typed);

// None unless the code is exactly 8 ASCII digits.
std::optional<Secret> secret(std::string_view code, ByteView nonce, ByteView hostFingerprint,
                             ByteView clientFingerprint);

// None only when the platform's HKDF or HMAC fails; such a proof must never be compared as if zero.
std::optional<Proof> clientProof(const Secret& secret, ByteView hostFingerprint, ByteView clientFingerprint);
std::optional<Proof> hostProof(const Secret& secret, ByteView hostFingerprint, ByteView clientFingerprint);

// Whether a received proof is the one expected, compared in constant time.
bool verifyProof(ByteView received, const Secret& secret, ByteView hostFingerprint,
                 ByteView clientFingerprint, ProofKind expected);

}  // namespace Pairing

// Equality that takes the same time wherever two strings of one length differ. Lengths aren't secret.
bool constantTimeEqual(ByteView a, ByteView b);

}  // namespace Pravio
