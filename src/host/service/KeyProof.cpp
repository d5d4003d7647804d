/*
 * Runs the host's side of a two-step key proof: identify stores the claimed key and answers with
 * the host's signature, then attest checks the client's signature against that stored key. The two
 * fields claimedKey_ and proved_ carry the progress between the calls.
 */
#include "host/service/KeyProof.h"

#include <utility>

#include "shared/base/Base64URL.h"
#include "shared/identity/Possession.h"
#include "shared/identity/SPKI.h"
#include "shared/messages/Attest.h"
#include "shared/messages/Identify.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {

KeyProof::KeyProof(Identity identity, Nonce nonce) : identity_(std::move(identity)), nonce_(nonce) {}

std::optional<IdentityProof> KeyProof::identify(ByteView body) {
    if (claimedKey_ || proved_) {
        return std::nullopt;
    }
    const auto claim = decodeJSON<Identify>(body);
    if (!claim) {
        return std::nullopt;
    }
    const auto key = Base64URL::decode(claim->key);
    const auto clientNonce = Base64URL::decode(claim->nonce);
    // The client's nonce must be at least as long as the host's, 16 bytes; a longer one is
    // accepted and signed whole.
    if (!key || !clientNonce || clientNonce->size() < nonce_.size()) {
        return std::nullopt;
    }
    const auto clientFingerprint = SPKI::fingerprintOfDER(*key);
    const auto ownKey = SPKI::ofKey(identity_.privateKey.get());
    const auto ownPoint = SPKI::publicPoint(identity_.privateKey.get());
    if (!clientFingerprint || !ownKey || !ownPoint || ownPoint->size() != 65) {
        return std::nullopt;
    }
    const auto signature = Possession::hostSignature(identity_, *clientNonce, *clientFingerprint);
    if (!signature) {
        return std::nullopt;
    }
    // Stored only once the answer is complete, so a refused claim leaves no key for attest to
    // check against.
    claimedKey_ = *key;
    return IdentityProof{Base64URL::encode(*ownKey), Base64URL::encode(nonce_),
                         Base64URL::encode(*signature)};
}

std::optional<Fingerprint> KeyProof::attest(ByteView body) {
    if (!claimedKey_ || proved_) {
        return std::nullopt;
    }
    const auto attestation = decodeJSON<Attest>(body);
    const auto signature = attestation ? Base64URL::decode(attestation->sig) : std::nullopt;
    // The signature is checked with this session's own nonce, so one made for another nonce
    // doesn't pass.
    if (!signature ||
        !Possession::verifyClientSignature(*signature, *claimedKey_, nonce_, identity_.fingerprint)) {
        return std::nullopt;
    }
    const auto fingerprint = SPKI::fingerprintOfDER(*claimedKey_);
    if (!fingerprint) {
        return std::nullopt;
    }
    // From here on both steps refuse, so a proved key can't be swapped for another.
    proved_ = true;
    return fingerprint;
}

}  // namespace Pravio
