/*
 * Drives a link's phase from what the host sends after the connection is up. A welcome leads to
 * connected when the host says this device is paired and its key is known here, to pairing when it
 * says the device is not paired, and otherwise to a request to unpair or a close. In the pairing
 * phase submitCode starts a derivation, proofDerived sends its proof, and handlePairOutcome turns
 * the answer into connected, another try or a close. The steps share phase_, status_, welcome_ and
 * hostFingerprint_, and the host's fingerprint has to be known before a code is accepted.
 */
#include <algorithm>

#include "shared/base/Base64URL.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"
#include "shared/base/UTF8.h"
#include "shared/identity/HostID.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Pair.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"
#include "viewing/HostLink.h"

// What the host says of the session: the welcome, the farewell and pairing by code, with the
// request to unpair that a claim without proof gets.

namespace Pravio {
namespace {

// The host cuts the names it keeps to this many characters; a name from a host is kept no longer,
// so a hostile one can't grow the saved hosts without end.
constexpr std::size_t maxHostNameCharacters = 256;

// Counts characters, not bytes: a name of 300 characters keeps its first 256, and a shorter one
// stays whole.
std::string cutHostName(std::string_view name) {
    return std::string(firstCharacters(name, maxHostNameCharacters));
}

// The JSON text as message bytes, without a terminating zero. Callers pass the result straight to
// send, where the temporary lives until that call returns. A handler parameter named body would
// hide this helper, so the handlers call theirs bytes.
template <class Record>
Bytes body(const Record& record) {
    const std::string text = encodeJSON(record);
    return Bytes(text.begin(), text.end());
}

}  // namespace

// Welcome and farewell.

void HostLink::handleWelcome(const Bytes& bytes) {
    auto decoded = decodeJSON<Welcome>(ByteView(bytes));
    if (!decoded) {
        logLine("welcome body does not decode; ignored");
        return;
    }
    // Needs an exact match, so newer and older protocols are both ignored. This return and the one
    // above come before welcomeWait_ is cancelled, so an unusable welcome doesn't count as one and
    // the 10-second wait goes on.
    if (decoded->protocol != protocolVersion) {
        logLine("welcome speaks protocol " + std::to_string(decoded->protocol) + "; ignored");
        return;
    }
    welcomeWait_.cancel();
    unwelcomed_ = false;
    // Cut before it is stored, so name_, the status texts and the saved host all get the short
    // name.
    decoded->name = cutHostName(decoded->name);
    welcome_ = std::move(decoded);
    name_ = welcome_->name;
    const Welcome& welcome = *welcome_;
    // The ID is worked out again from the key seen in the handshake, so a host can't pass under
    // the ID of another one.
    if (hostFingerprint_ && Pravio::hostID(*hostFingerprint_) != welcome.hostID) {
        close(name_ + " sent an ID that doesn\u2019t match its key.");
        return;
    }
    logLine("welcome from " + escapedForLog(name_) + " (" + escapedForLog(welcome.platform) + "), paired " +
            (welcome.paired ? "true" : "false"));
    auto owner = owner_.lock();
    if (welcome.paired) {
        // Comes before the check of the key: a forgotten host may still be pinned, and would
        // otherwise go straight to connected. The mark is cleared first, so the welcome after the
        // redial doesn't take this branch again.
        if (owner && owner->isForgotten(welcome.hostID)) {
            logLine(escapedForLog(name_) + " still has this device paired; asking it to unpair");
            owner->markForgotten(welcome.hostID, false);
            askToUnpair();
            changed();
            return;
        }
        if (!knowsHostKey()) {
            // A claim alone proves nothing: only a key this device pinned or saved, or the code, does.
            if (askedToUnpair_) {
                logLine(escapedForLog(name_) + " again claims this device is paired without proof");
                close("Pairing failed.");
                return;
            }
            logLine(escapedForLog(name_) +
                    " says this device is paired, but its key was never saved here; "
                    "asking it to unpair");
            askToUnpair();
            changed();
            return;
        }
        phase_ = Phase::connected;
        status_.clear();
        // Streams are asked for again when this welcome follows a loss; on a first welcome there
        // are none to bring back.
        if (redial_.running() || streams_.anyReconnecting()) {
            reopenStreams();
        }
        streams_.sessionBegan();
        if (hostFingerprint_ && owner) {
            owner->saveHost({Pravio::hostID(*hostFingerprint_), welcome.name,
                             Base64URL::encode(*hostFingerprint_), welcome.platform});
        }
    } else {
        phase_ = Phase::pairing;
        status_.clear();
    }
    changed();
}

// Sends the farewell "removed", then dials again without a pin after 300 ms. If the next welcome
// says paired is false, the link goes on to pairing by code; if it still claims a pairing with a
// key unknown here, askedToUnpair_ makes handleWelcome close the link instead of asking forever.
void HostLink::askToUnpair() {
    askedToUnpair_ = true;
    send(MessageType::farewell, 0, body(Farewell{"removed", std::nullopt}));
    unpairing_ = connection_;
    unpairRedial_.cancel();
    // Holds the link weakly, so a waiting redial doesn't keep it alive.
    unpairRedial_ = main_.postAfter(unpairPause, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->unpairing_.reset();
        // The link may have been closed during the pause, and a closed link must not dial again.
        if (self->phase_ == Phase::closed) {
            return;
        }
        self->tearDown();
        self->pin_.reset();
        self->hostFingerprint_.reset();
        self->connect();
    });
}

// The host drops this device on the farewell and ends the connection at once; that end is the
// answer the unpair request waits for, not a loss.
bool HostLink::endedByUnpairing(const std::shared_ptr<HostConnection>& connection) {
    // An expired unpairing_ locks to null, so without the first test a null connection would match
    // it. The comparison keeps the end of some other connection from passing as the host's answer.
    if (!connection || unpairing_.lock() != connection || unpairRedial_.isCancelled()) {
        return false;
    }
    logLine("connection ended after the request to unpair; dialing again without a pin");
    tearDown();
    return true;
}

void HostLink::handleFarewell(const Bytes& bytes) {
    const auto farewell = decodeJSON<Farewell>(ByteView(bytes));
    std::string line = "goodbye " + (farewell ? escapedForLog(farewell->reason) : std::string("?"));
    if (farewell && farewell->message) {
        line += " " + escapedForLog(*farewell->message);
    }
    logLine(line);
    if (!farewell) {
        lost(name_ + " ended the session.");
        return;
    }
    const std::string& reason = farewell->reason;
    // Reasons that need the user to act, such as "removed", close the link; "quit", "busy",
    // unknown reasons and an undecodable body go to lost, the path that can reconnect.
    if (reason == "removed") {
        // The host's ID comes from the welcome, so a farewell that arrives before one forgets
        // nothing.
        if (welcome_) {
            if (auto owner = owner_.lock()) {
                owner->forget(welcome_->hostID);
            }
        }
        close(name_ + " removed this device. Pair again to connect.");
    } else if (reason == "disconnected") {
        close(farewell->message.value_or(name_ + " disconnected this device."));
    } else if (reason == "pairingClosed" || reason == "version") {
        close(farewell->message.value_or(name_ + " isn\u2019t taking new devices."));
    } else if (reason == "quit") {
        lost("Pravio quit on " + name_ + ".");
    } else if (reason == "busy") {
        lost(name_ + " stopped sharing.");
    } else {
        lost(farewell->message.value_or(name_ + " ended the session."));
    }
}

bool HostLink::knowsHostKey() const {
    if (!hostFingerprint_) {
        return false;
    }
    // The handshake only lets a pinned link reach a host whose key is the pin.
    if (pin_) {
        return true;
    }
    const auto owner = owner_.lock();
    if (!owner) {
        return false;
    }
    // Saved hosts hold the fingerprint as Base64URL text, so the comparison is made in that form.
    const std::string fingerprint = Base64URL::encode(*hostFingerprint_);
    return std::any_of(owner->saved().begin(), owner->saved().end(),
                       [&](const SavedHost& host) { return host.fingerprint == fingerprint; });
}

// Pairing.

void HostLink::submitCode(const std::string& code) {
    PRAVIO_DCHECK_ON(main_);
    auto owner = owner_.lock();
    // A second code is ignored while one is being worked on, and so is a code outside the pairing
    // phase.
    if (phase_ != Phase::pairing || pairing_.busy() || !hostFingerprint_ || !owner) {
        return;
    }
    const auto identity = owner->clientIdentity();
    if (!identity) {
        return;
    }
    Bytes nonce;
    if (welcome_ && welcome_->nonce) {
        nonce = Base64URL::decode(*welcome_->nonce).value_or(Bytes{});
    }
    const auto start = pairing_.submit(code, std::move(nonce), *hostFingerprint_, identity->fingerprint,
                                       main_, [weak = weak_from_this()](auto secret, auto proof) {
                                           if (auto self = weak.lock()) {
                                               self->proofDerived(secret, proof);
                                           }
                                       });
    if (start == LinkPairing::Start::notACode) {
        status_ = "A code has 8 digits.";
    } else {
        // Takes away the message of an earlier try, such as "That code is wrong."
        status_.clear();
    }
    changed();
}

void HostLink::proofDerived(const std::optional<Pairing::Secret>& secret,
                            const std::optional<Pairing::Proof>& proof) {
    if (!secret || !proof) {
        // Nothing can be sent; leave the form usable again.
        pairing_.derivationFailed();
        status_ = "Pairing failed.";
        changed();
        return;
    }
    // Hands over the secret before the proof goes out, because judge isn't given it when the
    // outcome arrives.
    pairing_.proofSent(*secret);
    send(MessageType::pair, 0, body(Pair{Base64URL::encode(*proof)}));
}

void HostLink::handlePairOutcome(const Bytes& bytes) {
    auto owner = owner_.lock();
    const auto identity = owner ? owner->clientIdentity() : std::nullopt;
    const auto outcome = pairing_.judge(bytes, hostFingerprint_,
                                        identity ? std::optional(identity->fingerprint) : std::nullopt);
    using Verdict = LinkPairing::Verdict;
    switch (outcome.verdict) {
        case Verdict::undecodable:
            logLine("pairing outcome body does not decode; dropped");
            changed();
            return;
        case Verdict::unproved:
            close(name_ + " couldn\u2019t prove it knows the code.");
            return;
        // Uses owner and hostFingerprint_ unchecked, so it relies on judge giving this verdict
        // only when both identities were passed in.
        case Verdict::proved: {
            // Saved under the ID of the key the handshake proved, whatever ID the outcome claims.
            const std::string provedID = Pravio::hostID(*hostFingerprint_);
            const PairOutcome& message = *outcome.message;
            if (message.hostID && *message.hostID != provedID) {
                logLine("pairing outcome names host ID " + escapedForLog(*message.hostID) +
                        ", but its key is " + provedID);
            }
            // An outcome without a name falls back to name_, and the platform stays empty when no
            // welcome came.
            owner->saveHost({provedID, message.name ? cutHostName(*message.name) : name_,
                             Base64URL::encode(*hostFingerprint_),
                             welcome_ ? std::optional<std::string>(welcome_->platform) : std::nullopt});
            phase_ = Phase::connected;
            status_.clear();
            streams_.sessionBegan();
            changed();
            return;
        }
        // The phase stays pairing, so another code can be typed on the same connection. The
        // verdicts below close the link, and a new try needs a new connection.
        case Verdict::wrong:
            status_ = "That code is wrong.";
            changed();
            return;
        case Verdict::expired:
            close("The code expired. Connect again for a new one.");
            return;
        case Verdict::locked:
            close("Too many wrong codes. Connect again for a new one.");
            return;
        case Verdict::notStored:
            close(name_ + " couldn't save the pairing. Try again later.");
            return;
        case Verdict::failed:
            close("Pairing failed.");
            return;
    }
}

}  // namespace Pravio
