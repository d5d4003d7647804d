#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shared/base/Bytes.h"
#include "shared/base/Executor.h"
#include "shared/identity/Fingerprint.h"
#include "shared/identity/Pairing.h"
#include "shared/messages/PairOutcome.h"

namespace Pravio {

// One link's pairing by code: the proof derived off the main thread from the typed code, the
// secret that waits for the host's proof, and the judgement of the host's outcome. The link
// carries out what each step means for its phase and status.
//
// Main thread only; the derivation runs on the global queue with copies of what it needs.
class LinkPairing {
public:
    // Main thread: the derived secret and the client's proof, none when the derivation failed.
    using Derived = std::function<void(std::optional<Pairing::Secret>, std::optional<Pairing::Proof>)>;

    enum class Start { started, notACode };

    // What the host's outcome means: its proof checked, or the reason word it sent.
    enum class Verdict { proved, unproved, wrong, expired, locked, notStored, failed, undecodable };
    struct Outcome {
        Verdict verdict = Verdict::undecodable;
        std::optional<PairOutcome> message;
    };

    // A proof is being derived or awaits the host's answer.
    bool busy() const { return busy_; }

    // Starts deriving the proof for a typed code (spaces, hyphens and no-break spaces skipped);
    // `done` is queued on `main` once it is there. Nothing starts when the code isn't 8 digits.
    Start submit(const std::string& code, Bytes nonce, const Fingerprint& host, const Fingerprint& client,
                 Executor& main, Derived done);
    // The derivation failed: the form is usable again.
    void derivationFailed() { busy_ = false; }
    // The proof went to the host; its answer is checked against this secret.
    void proofSent(const Pairing::Secret& secret) { pendingKey_ = secret; }

    Outcome judge(const Bytes& body, const std::optional<Fingerprint>& host,
                  const std::optional<Fingerprint>& client);

private:
    bool busy_ = false;
    std::optional<Pairing::Secret> pendingKey_;
};

}  // namespace Pravio
