#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/base/SerialQueue.h"
#include "shared/identity/Fingerprint.h"
#include "shared/identity/TLSIdentity.h"
#include "shared/messages/Greeting.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/MessageType.h"
#include "support/LinkHarness.h"

namespace Pravio::Testing {

// A native client of a real host, built from the wire library: it dials the host over TLS on
// loopback with a key of its own, sends messages and reads what the host sends. While it waits it
// calls `pump` (a test's manual main queue), so the host it talks to can run meanwhile.
class HostClient {
public:
    using Pump = std::function<void()>;

    // Throws when the dial fails. `identity`: a new key when absent.
    HostClient(SerialQueue& queue, std::uint16_t port, Pump pump = {},
               std::optional<TLSIdentity> identity = std::nullopt);
    ~HostClient();

    void send(MessageType type, std::string_view body, std::uint16_t stream = 0);
    // Several messages in one write, so the host reads them all before it acts on the first.
    void sendTogether(const std::vector<std::pair<MessageType, std::string>>& messages);
    void greet(const Greeting& greeting);
    // A greeting with the usual fields: protocol 2, platform "linux", version "test".
    void greet(const std::string& name, std::optional<std::vector<std::string>> codecs = std::nullopt,
               std::optional<std::vector<std::string>> features = std::nullopt);

    // The next message of any type, or of the given type (others skipped and kept in `skipped`).
    std::optional<Received> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::optional<Received> next(MessageType type,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every message that arrives within the time, in order.
    std::vector<Received> drain(std::chrono::milliseconds during);
    // True once the host has closed the link (the reader ended).
    bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The pairing proof for a code, from the welcome's nonce (Base64URL).
    std::string pairProof(const std::string& code, const std::string& welcomeNonce) const;
    // Whether a host proof from a pair outcome is the one this code gives.
    bool verifyHostProof(const std::string& code, const std::string& welcomeNonce,
                         const std::string& proof) const;

    const Fingerprint& hostFingerprint() const { return hostFingerprint_; }
    const Fingerprint& clientFingerprint() const { return clientFingerprint_; }
    const TLSIdentity& identity() const { return identity_; }

    std::vector<Received> skipped;

private:
    SerialQueue& queue_;
    Pump pump_;
    TLSIdentity identity_;
    Fingerprint hostFingerprint_{};
    Fingerprint clientFingerprint_{};
    std::shared_ptr<TCPLink> link_;
    std::unique_ptr<MessageSink> sink_;
};

}  // namespace Pravio::Testing
