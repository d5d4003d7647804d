#include "host/service/Admission.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "host/service/HostState.h"
#include "host/service/SessionList.h"
#include "host/service/UUIDText.h"
#include "shared/base/Base64URL.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"
#include "shared/base/UTF8.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"

namespace Pravio {
namespace {

constexpr std::size_t maxUnpairedSessions = 8;
constexpr std::int64_t maxStreamsPerSession = 8;
// A greeting name is kept, listed and stored up to this many characters.
constexpr std::size_t maxNameCharacters = 256;

bool contains(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

template <class Record>
Bytes jsonMessage(MessageType type, const Record& record) {
    return frame(type, 0, false, asBytes(encodeJSON(record)));
}

}  // namespace

std::shared_ptr<Admission> Admission::make(Setup setup, SessionList& sessions, HostState& host) {
    return std::make_shared<Admission>(Passkey{}, std::move(setup), sessions, host);
}

Admission::Admission(Passkey, Setup setup, SessionList& sessions, HostState& host)
    : setup_(std::move(setup)), sessions_(sessions), host_(host), gate_(setup_.clock, setup_.newCode) {
    if (!setup_.clock) {
        setup_.clock = [] { return std::chrono::system_clock::now(); };
    }
    // Without a secure random source there is no launch id to offer; an empty one says so.
    if (const auto uuid = randomUUID()) {
        launchID_ = uuidText(*uuid);
    }
}

Admission::Date Admission::now() const {
    return setup_.clock();
}

std::string Admission::displayName(const ClientSession& session) {
    return session.hello() ? session.hello()->name : "A device";
}

// Admission, greeting and welcome.

void Admission::acceptSession(const SessionPointer& session) {
    PRAVIO_DCHECK_ON(*setup_.main);
    sessions_.add(session);
    session->logConnection("Connection from " + escapedForLog(session->description()));
    admit(session);
    // The client list shows greeted sessions only: a new one changes nothing there yet.
}

void Admission::sessionLinked(const SessionPointer& session) {
    PRAVIO_DCHECK_ON(*setup_.main);
    if (sessions_.contains(*session)) {
        admit(session);
    }
}

// The key a session has proved: over TLS once its handshake is done, a browser's in its greeting.
std::optional<Fingerprint> Admission::provedKey(const ClientSession& session) {
    if (session.clientFingerprint) {
        return session.clientFingerprint;
    }
    const auto link = session.link();
    return link ? link->peerFingerprint() : std::nullopt;
}

// Whether the unpaired limit counts the session: it is here, past its handshake, not told farewell,
// and neither paired nor holding a paired key.
bool Admission::countsAsUnpaired(const ClientSession& session) const {
    if (!sessions_.contains(session) || session.paired() || sessions_.wasToldFarewell(session)) {
        return false;
    }
    if (session.isNative() && !session.link()) {
        return false;
    }
    const auto key = provedKey(session);
    if (!key) {
        return true;
    }
    const std::string text = Base64URL::encode(*key);
    const auto& paired = host_.paired();
    return std::none_of(paired.begin(), paired.end(),
                        [&](const PairedDevice& d) { return d.fingerprint == text; });
}

// A flood of connections must not lock out paired devices. A session whose key is paired is never
// counted nor evicted. Of the rest, those past their handshake count toward the limit and the oldest
// beyond it is told "timeout"; those still in their handshake are the listener's to bound (it closes
// the oldest beyond its own limit, and the handshake's deadline ends them too), so a slow paired
// device is still in its handshake when the flood's newer connections arrive. The counted sessions
// are kept apart, never more than the limit between two admissions, so admitting costs the same
// however many sessions there are.
void Admission::admit(const SessionPointer& candidate) {
    if (countsAsUnpaired(*candidate) &&
        std::none_of(counted_.begin(), counted_.end(),
                     [&](const std::weak_ptr<ClientSession>& s) { return s.lock() == candidate; })) {
        counted_.push_back(candidate);
    }
    std::vector<SessionPointer> group;
    group.reserve(counted_.size());
    for (const auto& weak : counted_) {
        if (auto session = weak.lock(); session && countsAsUnpaired(*session)) {
            group.push_back(std::move(session));
        }
    }
    std::stable_sort(group.begin(), group.end(),
                     [](const auto& a, const auto& b) { return a->born < b->born; });
    const std::size_t over = group.size() > maxUnpairedSessions ? group.size() - maxUnpairedSessions : 0;
    for (std::size_t i = 0; i < over; ++i) {
        sessions_.sayFarewell(group[i], "timeout");
    }
    counted_.assign(group.begin() + static_cast<std::ptrdiff_t>(over), group.end());
}

Welcome Admission::makeWelcome(bool paired, Codec codec, ByteView nonce) const {
    std::vector<std::string> features{"multiStream", "windowActions", "cursor", "textFocus"};
    if (host_.shareClipboard()) {
        features.emplace_back("clipboard");
    }
    return Welcome(host_.hostID(), host_.hostName(), std::string(platformWord), PRAVIO_VERSION, launchID_,
                   Base64URL::encode(nonce), paired, std::string(codecName(codec)), maxStreamsPerSession,
                   std::move(features));
}

void Admission::handleHello(const SessionPointer& session, const Greeting& received) {
    PRAVIO_DCHECK_ON(*setup_.main);
    if (session->hello()) {
        return;
    }
    Greeting capped = received;
    capped.name = std::string(firstCharacters(received.name, maxNameCharacters));
    session->setHello(std::move(capped));
    const Greeting& greeting = *session->hello();
    if (greeting.protocol < protocolVersion) {
        sessions_.sayFarewell(session, "version", "This device needs a newer Pravio.");
        return;
    }
    const std::vector<std::string> codecs = greeting.codecs.value_or(std::vector<std::string>{"hevc"});
    // x265 on the CPU cannot pace 1080p60 where x264 can, so h264 wins whenever the viewer takes it.
    const Codec codec = contains(codecs, "h264") ? Codec::h264 : Codec::hevc;
    session->setCodec(codec);

    const auto& devices = host_.paired();
    std::optional<std::size_t> match;
    std::optional<std::string> fingerprint;
    if (session->clientFingerprint) {
        fingerprint = Base64URL::encode(*session->clientFingerprint);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].fingerprint == *fingerprint) {
                match = i;
                break;
            }
        }
    }
    const bool paired = match.has_value();
    const auto features = greeting.features.value_or(std::vector<std::string>{});
    auto& record = sessions_.record(*session);
    record.wantsClipboard = contains(features, "clipboard");
    record.wantsCursor = contains(features, "cursor");
    record.wantsTextFocus = contains(features, "textFocus");

    const std::string hello =
        "Hello from \"" + escapedForLog(greeting.name) + "\" (" + escapedForLog(greeting.platform) + " " +
        escapedForLog(greeting.appVersion.value_or("?")) + "), " + (paired ? "paired" : "not paired");
    if (paired) {
        // Before the welcome leaves: the client may ask for streams as soon as it reads it. The
        // greeting's line is then the device's own.
        session->setPaired(true);
    }
    session->logConnection(hello);

    if (!paired && (!host_.allowPairing() || gate_.isLocked())) {
        session->send(jsonMessage(MessageType::welcome, makeWelcome(false, codec, session->nonce)));
        sessions_.sayFarewell(session, "pairingClosed",
                              host_.hostName() + " isn\u2019t accepting new devices.");
        return;
    }
    session->send(jsonMessage(MessageType::welcome, makeWelcome(paired, codec, session->nonce)));
    if (!paired) {
        showPairingPrompt(session);
        host_.publishClients();
        return;
    }
    auto seen = devices;
    seen[*match].lastSeen = now();
    seen[*match].name = greeting.name;
    host_.storePaired(std::move(seen));
    host_.welcomePaired(session);
    host_.publishClients();
}

// Pairing.

void Admission::showPairingPrompt(const SessionPointer& session) {
    const auto code = gate_.open();
    if (!code) {
        return;
    }
    const std::string name = displayName(*session);
    host_.setPairing(PairingPrompt{*code, name, gate_.expires()});
    session->logConnection("Pairing code for \"" + escapedForLog(name) + "\" shown");
}

void Admission::hidePrompt() {
    host_.setPairing(std::nullopt);
}

void Admission::sendPairOutcome(const SessionPointer& session, const PairOutcome& outcome) {
    session->send(jsonMessage(MessageType::pairOutcome, outcome));
}

void Admission::handlePair(const SessionPointer& session, const std::string& proof) {
    PRAVIO_DCHECK_ON(*setup_.main);
    const auto& identity = host_.identity();
    // A refused session is on its way out: nothing it sends may use up a guess.
    if (sessions_.wasToldFarewell(*session) || session->paired() || !session->hello() || !identity ||
        !session->clientFingerprint) {
        return;
    }
    auto received = Base64URL::decode(proof);
    if (!received) {
        return;
    }
    auto check = gate_.beginCheck();
    if (const auto* refusal = std::get_if<PairingGate::Refusal>(&check)) {
        PairOutcome outcome;
        switch (*refusal) {
            case PairingGate::Refusal::expired:
                outcome.reason = "expired";
                break;
            case PairingGate::Refusal::locked:
                outcome.reason = "locked";
                outcome.left = 0;
                break;
            case PairingGate::Refusal::busy:
                outcome.reason = "wrong";
                outcome.left = gate_.guessesLeft();
                break;
        }
        sendPairOutcome(session, outcome);
        return;
    }
    // The key derivation is slow: it runs on the global queue and touches nothing shared.
    setup_.global->post(
        [weakSelf = weak_from_this(), main = setup_.main, session, code = std::get<std::string>(check),
         nonce = Bytes(session->nonce.begin(), session->nonce.end()), hostFingerprint = identity->fingerprint,
         clientFingerprint = *session->clientFingerprint, received = std::move(*received)] {
            const auto secret = Pairing::secret(code, nonce, hostFingerprint, clientFingerprint);
            const bool ok = secret && Pairing::verifyProof(received, *secret, hostFingerprint,
                                                           clientFingerprint, Pairing::ProofKind::client);
            main->post([weakSelf, session, ok, secret] {
                if (auto self = weakSelf.lock()) {
                    self->pairingVerified(session, ok, secret);
                }
            });
        });
}

void Admission::pairingVerified(const SessionPointer& session, bool ok,
                                std::optional<Pairing::Secret> secret) {
    PRAVIO_DCHECK_ON(*setup_.main);
    const std::string name = displayName(*session);
    const bool here = sessions_.contains(*session);
    const auto& identity = host_.identity();
    std::optional<Pairing::Proof> hostProof;
    if (ok && secret && here && identity && session->clientFingerprint) {
        hostProof = Pairing::hostProof(*secret, identity->fingerprint, *session->clientFingerprint);
    }
    const auto guess = gate_.finishGuess(hostProof.has_value());
    if (hostProof) {
        const std::string fingerprint = Base64URL::encode(*session->clientFingerprint);
        session->setPaired(true);
        // Confirmed only once it is on the disk: a host ended right after still knows the device,
        // and one whose settings can't be written says so rather than confirm a pairing that
        // would not outlast it.
        auto devices = host_.paired();
        std::optional<PairedDevice> replaced;
        for (const auto& device : devices) {
            if (device.fingerprint == fingerprint) {
                replaced = device;
            }
        }
        std::erase_if(devices, [&](const PairedDevice& d) { return d.fingerprint == fingerprint; });
        const Date at = now();
        devices.push_back({fingerprint, name, session->hello() ? session->hello()->platform : "", at, at});
        host_.storePaired(std::move(devices));
        hidePrompt();

        PairOutcome outcome;
        outcome.ok = true;
        outcome.proof = Base64URL::encode(*hostProof);
        outcome.hostID = host_.hostID();
        outcome.name = host_.hostName();
        host_.whenStored([weak = weak_from_this(), weakSession = std::weak_ptr<ClientSession>(session),
                          outcome, name, fingerprint, at, replaced](bool stored) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            const auto paired = weakSession.lock();
            if (!stored) {
                self->pairingNotStored(paired, name, fingerprint, at, replaced);
                return;
            }
            if (!paired || !self->sessions_.contains(*paired)) {
                return;
            }
            self->sendPairOutcome(paired, outcome);
            paired->logConnection("Paired with \"" + escapedForLog(name) + "\"");
            self->host_.welcomePaired(paired);
        });
        return;
    }
    session->logConnection("Wrong pairing code from \"" + escapedForLog(name) + "\"" +
                           (guess.locked ? "; code locked" : ""));
    if (here) {
        PairOutcome outcome;
        outcome.reason = guess.locked ? "locked" : "wrong";
        outcome.left = guess.left;
        sendPairOutcome(session, outcome);
    }
    if (guess.locked) {
        hidePrompt();
    }
}

// The pairing didn't reach the disk: the device it added goes again (a pairing it replaced comes
// back, as the disk still has it), and the session, unpaired, hears that it failed and why.
void Admission::pairingNotStored(const SessionPointer& session, const std::string& name,
                                 const std::string& fingerprint, Date pairedAt,
                                 const std::optional<PairedDevice>& replaced) {
    PRAVIO_DCHECK_ON(*setup_.main);
    auto devices = host_.paired();
    const auto added = std::find_if(devices.begin(), devices.end(), [&](const PairedDevice& d) {
        return d.fingerprint == fingerprint && d.pairedAt == pairedAt;
    });
    if (added != devices.end()) {
        devices.erase(added);
        if (replaced) {
            devices.push_back(*replaced);
        }
        host_.storePaired(std::move(devices));
    }
    const std::string line =
        "Pairing with \"" + escapedForLog(name) + "\" not stored: the settings can't be written";
    if (!session || !sessions_.contains(*session)) {
        log(line);
        return;
    }
    session->logConnection(line);
    session->setPaired(false);
    PairOutcome outcome;
    outcome.reason = "notStored";
    sendPairOutcome(session, outcome);
}

// Paired devices.

void Admission::handleForget(const SessionPointer& session) {
    PRAVIO_DCHECK_ON(*setup_.main);
    if (!session->clientFingerprint) {
        return;
    }
    const std::string fingerprint = Base64URL::encode(*session->clientFingerprint);
    auto devices = host_.paired();
    if (std::erase_if(devices, [&](const PairedDevice& d) { return d.fingerprint == fingerprint; }) == 0) {
        return;
    }
    host_.storePaired(std::move(devices));
    session->logConnection("\"" + escapedForLog(displayName(*session)) +
                           "\" forgot this computer; unpaired it");
    host_.publishClients();
}

void Admission::removeDevice(const std::string& fingerprint) {
    PRAVIO_DCHECK_ON(*setup_.main);
    auto devices = host_.paired();
    std::erase_if(devices, [&](const PairedDevice& d) { return d.fingerprint == fingerprint; });
    host_.storePaired(std::move(devices));
    const auto sessions = sessions_.all();
    for (const auto& session : sessions) {
        if (session->clientFingerprint && Base64URL::encode(*session->clientFingerprint) == fingerprint) {
            sessions_.sayFarewell(session, "removed", host_.hostName() + " removed this device.");
        }
    }
}

void Admission::disconnectClient(const ClientSession::ID& id) {
    PRAVIO_DCHECK_ON(*setup_.main);
    const auto sessions = sessions_.all();
    for (const auto& session : sessions) {
        if (session->id == id) {
            sessions_.sayFarewell(session, "disconnected", host_.hostName() + " disconnected this device.");
        }
    }
}

}  // namespace Pravio
