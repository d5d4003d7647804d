/*
 * Carries a pairing attempt from the typed code to the host's answer. submit derives the secret
 * and proof in the background and done hands them back on the main executor; the caller then
 * reports proofSent or derivationFailed, and judge settles the answer. busy_ stays set from submit
 * until judge or derivationFailed. proofSent has to come before judge, since an ok without
 * pendingKey_ counts as unproved.
 */
#include "viewing/LinkPairing.h"

#include "shared/base/Base64URL.h"
#include "shared/base/QueueCheck.h"
#include "shared/base/ThreadPool.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {

LinkPairing::Start LinkPairing::submit(const std::string& code, Bytes nonce, const Fingerprint& host,
                                       const Fingerprint& client, Executor& main, Derived done) {
    PRAVIO_DCHECK_ON(main);
    const auto digits = Pairing::normalize(code);
    if (!digits) {
        return Start::notACode;
    }
    busy_ = true;
    // 150000 PBKDF2 rounds: never on the main thread. The work gets copies; `done` holds the link weakly.
    globalQueue()->post(
        [&main, digits = *digits, nonce = std::move(nonce), host, client, done = std::move(done)] {
            // `main` is held by reference, so the executor has to outlive this job. Without a
            // secret, done still runs, with both values empty.
            const auto secret = Pairing::secret(digits, nonce, host, client);
            const auto proof = secret ? Pairing::clientProof(*secret, host, client) : std::nullopt;
            main.post([done, secret, proof] { done(secret, proof); });
        });
    return Start::started;
}

LinkPairing::Outcome LinkPairing::judge(const Bytes& body, const std::optional<Fingerprint>& host,
                                        const std::optional<Fingerprint>& client) {
    busy_ = false;
    Outcome result;
    result.message = decodeJSON<PairOutcome>(ByteView(body));
    if (!result.message) {
        return result;
    }
    const PairOutcome& outcome = *result.message;
    // The host's ok isn't enough: its proof has to match the pending secret. The key is forgotten
    // only once proved.
    if (outcome.ok) {
        const auto proof = outcome.proof ? Base64URL::decode(*outcome.proof) : std::nullopt;
        const bool proved =
            pendingKey_ && host && client && proof &&
            Pairing::verifyProof(*proof, *pendingKey_, *host, *client, Pairing::ProofKind::host);
        if (proved) {
            pendingKey_.reset();
        }
        result.verdict = proved ? Verdict::proved : Verdict::unproved;
        return result;
    }
    // "locked" gives Verdict::locked; a missing or unknown reason gives failed.
    const std::string reason = outcome.reason.value_or("");
    result.verdict = reason == "wrong"       ? Verdict::wrong
                     : reason == "expired"   ? Verdict::expired
                     : reason == "locked"    ? Verdict::locked
                     : reason == "notStored" ? Verdict::notStored
                                             : Verdict::failed;
    return result;
}

}  // namespace Pravio
