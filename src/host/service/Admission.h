#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/service/ClientSession.h"
#include "host/service/PairedDevice.h"
#include "host/service/PairingGate.h"
#include "shared/base/Bytes.h"
#include "shared/base/Executor.h"
#include "shared/identity/Fingerprint.h"
#include "shared/identity/Pairing.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/PairOutcome.h"
#include "shared/messages/Welcome.h"
#include "shared/wire/Codec.h"

namespace Pravio {

class HostState;
class SessionList;

// Who may stay and who is paired: admission of new sessions and the limit on unpaired ones, the
// answer to a greeting, pairing by the gate's code, and the known devices as clients greet, pair,
// forget the host or are removed. It lives inside the host controller, whose session list and
// published state it uses. Main queue only, but for the pairing proof's check on the global queue.
class Admission final : public std::enable_shared_from_this<Admission> {
public:
    using SessionPointer = std::shared_ptr<ClientSession>;
    using Date = std::chrono::system_clock::time_point;

    struct Setup {
        std::shared_ptr<Executor> main;
        // Where pairing proofs are checked.
        std::shared_ptr<Executor> global;
        // The gate's clock and the clock of the paired devices' dates.
        PairingGate::Clock clock;
        PairingGate::CodeSource newCode;
    };

    static std::shared_ptr<Admission> make(Setup setup, SessionList& sessions, HostState& host);

    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // A new session, whose host the controller has already become.
    void acceptSession(const SessionPointer& session);
    // A native session's handshake is done: its key may now count as paired.
    void sessionLinked(const SessionPointer& session);
    void handleHello(const SessionPointer& session, const Greeting& greeting);
    void handlePair(const SessionPointer& session, const std::string& proof);
    void handleForget(const SessionPointer& session);
    // The interface's controls: a device is forgotten, a client is sent away.
    void removeDevice(const std::string& fingerprint);
    void disconnectClient(const ClientSession::ID& id);

    Welcome makeWelcome(bool paired, Codec codec, ByteView nonce) const;

    const PairingGate& gate() const { return gate_; }
    // Made once per process; sent as the Welcome's boot.
    const std::string& launchID() const { return launchID_; }

    // The greeting's name, or "A device" before there is one.
    static std::string displayName(const ClientSession& session);

private:
    struct Passkey {};

public:
    Admission(Passkey, Setup setup, SessionList& sessions, HostState& host);

private:
    void admit(const SessionPointer& candidate);
    bool countsAsUnpaired(const ClientSession& session) const;
    static std::optional<Fingerprint> provedKey(const ClientSession& session);
    void showPairingPrompt(const SessionPointer& session);
    void pairingVerified(const SessionPointer& session, bool ok, std::optional<Pairing::Secret> secret);
    void pairingNotStored(const SessionPointer& session, const std::string& name,
                          const std::string& fingerprint, Date pairedAt,
                          const std::optional<PairedDevice>& replaced);
    void sendPairOutcome(const SessionPointer& session, const PairOutcome& outcome);
    void hidePrompt();
    Date now() const;

    Setup setup_;
    SessionList& sessions_;
    HostState& host_;
    PairingGate gate_;
    std::string launchID_;
    // The sessions the unpaired limit counted at the last admission, no more than the limit.
    std::vector<std::weak_ptr<ClientSession>> counted_;
};

}  // namespace Pravio
