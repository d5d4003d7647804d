#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shared/base/SerialQueue.h"
#include "shared/identity/Fingerprint.h"
#include "shared/messages/Welcome.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/MessageType.h"
#include "support/LinkHarness.h"
#include "support/ManualExecutor.h"
#include "support/TestIdentity.h"

namespace Pravio::Testing {

// A host made of the wire library alone, for what a real host never sends: it accepts the viewer's
// TLS connection on 127.0.0.1 and lets the test read and write frames on it.
class TestPeer {
public:
    explicit TestPeer(TLSIdentity identity = makeTestIdentity(), std::uint16_t port = 0);
    ~TestPeer();

    std::uint16_t port() const { return port_; }
    const Fingerprint& fingerprint() const { return fingerprint_; }
    std::string hostID() const;
    const TLSIdentity& identity() const { return identity_; }

    // Waits for the next handshake while the main queue keeps running. Without reading, nothing is
    // taken off the connection until startReading.
    bool accept(ManualExecutor& main, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                bool reading = true);
    void startReading();
    // The next message of the current connection other than ping and pong, while the main queue runs.
    std::optional<Received> next(ManualExecutor& main,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Skips messages until one of the type arrives.
    std::optional<Received> nextOf(ManualExecutor& main, MessageType type,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // How the viewer's side ended the current connection, if it did within the time.
    std::optional<Reader::End> end(ManualExecutor& main,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every message received so far, pings and pongs included, without waiting.
    std::deque<Received> drain();

    void send(MessageType type, std::uint16_t stream, ByteView body, bool keyframe = false);
    template <class Record>
    void sendJSON(MessageType type, const Record& record, std::uint16_t stream = 0) {
        const std::string text = encodeJSON(record);
        send(type, stream, asBytes(text));
    }
    void sendRaw(Bytes bytes);
    // A welcome from this peer's own key.
    Welcome welcome(bool paired, std::string name = "Test Host") const;

    std::optional<Fingerprint> clientFingerprint() const;
    void closeConnection();
    // Stops accepting and drops the current connection, as a host that went away.
    void stopListening();
    void listenAgain();

    SerialQueue& queue() { return queue_; }
    const std::shared_ptr<TCPLink>& link() const { return link_; }

private:
    void startListening();

    SerialQueue queue_{"test.peer"};
    TLSIdentity identity_;
    Fingerprint fingerprint_{};
    std::shared_ptr<TLSContext> tls_;
    std::uint16_t port_ = 0;
    std::unique_ptr<TestListener> listener_;
    std::shared_ptr<TCPLink> link_;
    std::unique_ptr<MessageSink> sink_;
};

// Runs the main queue until the condition holds or the time is up.
template <class Condition>
bool pumpUntil(ManualExecutor& main, Condition condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        main.runPending();
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace Pravio::Testing
