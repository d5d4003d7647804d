/*
 * Acts as the listening side of a connection under a test's control. accept takes a finished
 * handshake from the listener and makes it the current link; a MessageSink then collects what
 * arrives, and next, nextOf, end and drain read from it. The waiting methods go through pumpUntil,
 * which keeps running the caller's main executor, so code under test that depends on it can go on
 * meanwhile. There is one current connection at a time.
 */
#include "support/TestPeer.h"

#include <thread>

#include "shared/base/Base64URL.h"
#include "shared/identity/HostID.h"
#include "shared/wire/Frame.h"
#include "support/TestIdentity.h"

namespace Pravio::Testing {

// The identity needs a P-256 key, since the fingerprint is read straight out of fingerprintOf's
// optional result.
TestPeer::TestPeer(TLSIdentity identity, std::uint16_t port)
    : identity_(std::move(identity)), fingerprint_(*fingerprintOf(identity_)), port_(port) {
    tls_ = TCPLink::tlsOptions(identity_, std::nullopt, true, {});
    startListening();
}

TestPeer::~TestPeer() {
    stopListening();
}

void TestPeer::startListening() {
    // With port 0 the system picks a free port. Storing the real one means that listenAgain comes
    // back on the same port, where a viewer can find the host again.
    listener_ = std::make_unique<TestListener>(queue_, tls_, TCPLink::connectTimeout, port_);
    port_ = listener_->endpoint().port();
}

void TestPeer::stopListening() {
    closeConnection();
    listener_.reset();
}

void TestPeer::listenAgain() {
    startListening();
}

std::string TestPeer::hostID() const {
    // Qualified because the member function of the same name hides the free one.
    return Pravio::hostID(fingerprint_);
}

bool TestPeer::accept(ManualExecutor& main, std::chrono::milliseconds timeout, bool reading) {
    std::optional<LinkResult> result;
    // A result without a link is a failed handshake; it is passed over and the wait goes on for
    // the next one.
    pumpUntil(
        main,
        [&] { return (result = listener_->next(std::chrono::milliseconds(0))).has_value() && result->link; },
        timeout);
    if (!result || !result->link) {
        return false;
    }
    // The old connection is dropped only once a new one is there. This also clears sink_, so
    // without `reading` next and end find nothing and drain is empty until startReading.
    closeConnection();
    link_ = result->link;
    if (reading) {
        startReading();
    }
    return true;
}

void TestPeer::startReading() {
    sink_ = std::make_unique<MessageSink>(queue_, link_);
}

std::optional<Received> TestPeer::next(ManualExecutor& main, std::chrono::milliseconds timeout) {
    std::optional<Received> got;
    pumpUntil(
        main,
        [&] {
            // Pings and pongs are discarded on the way; messages behind the one returned stay
            // queued for later calls.
            while (sink_ && (got = sink_->messages->pop(std::chrono::milliseconds(0)))) {
                const auto type = got->header.rawType;
                if (type != code(MessageType::ping) && type != code(MessageType::pong)) {
                    return true;
                }
            }
            got.reset();
            return false;
        },
        timeout);
    return got;
}

std::optional<Received> TestPeer::nextOf(ManualExecutor& main, MessageType type,
                                         std::chrono::milliseconds timeout) {
    // One deadline covers all the skipping: if another type arrives after 4 s of 10, about 6 s are
    // left. Skipped messages are gone for later calls, and a zero timeout returns without looking.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        auto got = next(main, left);
        if (!got || got->header.rawType == code(type)) {
            return got;
        }
    }
}

std::optional<Reader::End> TestPeer::end(ManualExecutor& main, std::chrono::milliseconds timeout) {
    std::optional<Reader::End> got;
    pumpUntil(
        main, [&] { return sink_ && (got = sink_->ends->pop(std::chrono::milliseconds(0))).has_value(); },
        timeout);
    return got;
}

std::deque<Received> TestPeer::drain() {
    return sink_ ? sink_->messages->drain() : std::deque<Received>{};
}

void TestPeer::send(MessageType type, std::uint16_t stream, ByteView body, bool keyframe) {
    sendRaw(frame(type, stream, keyframe, body));
}

// The bytes go out as they are, without passing through frame(), so a test can send malformed
// ones. With no connection they are dropped.
void TestPeer::sendRaw(Bytes bytes) {
    if (link_) {
        link_->send(std::move(bytes));
    }
}

Welcome TestPeer::welcome(bool paired, std::string name) const {
    Welcome welcome;
    welcome.hostID = hostID();
    welcome.name = std::move(name);
    welcome.platform = "linux";
    // A fixed nonce of 16 bytes, each 7, so repeated runs get the same value.
    welcome.nonce = Base64URL::encode(Bytes(16, 7));
    welcome.paired = paired;
    return welcome;
}

std::optional<Fingerprint> TestPeer::clientFingerprint() const {
    return link_ ? link_->peerFingerprint() : std::nullopt;
}

void TestPeer::closeConnection() {
    sink_.reset();
    if (link_) {
        link_->close();
        link_.reset();
    }
}

}  // namespace Pravio::Testing
