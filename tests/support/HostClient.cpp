/*
 * Connects to a host on loopback over TLS and exchanges framed messages with it from the test's
 * thread. The constructor dials and then gives the link to a MessageSink, whose mailboxes next,
 * drain and waitClosed poll in short slices, calling pump_ before each poll. The fingerprints of
 * both ends are stored while connecting, and the pairing proofs are computed from them.
 */
#include "support/HostClient.h"

#include <stdexcept>
#include <thread>

#include "shared/base/Base64URL.h"
#include "shared/identity/Pairing.h"
#include "shared/net/TLSContext.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "support/TestIdentity.h"

namespace Pravio::Testing {
namespace {

// The longest one poll blocks before pump_ gets another turn. A host that depends on the pump is
// held up by as much as this each time.
constexpr auto slice = std::chrono::milliseconds(2);

}  // namespace

HostClient::HostClient(SerialQueue& queue, std::uint16_t port, Pump pump, std::optional<TLSIdentity> identity)
    : queue_(queue), pump_(std::move(pump)), identity_(identity ? std::move(*identity) : makeTestIdentity()) {
    clientFingerprint_ = fingerprintOf(identity_).value_or(Fingerprint{});
    auto tls = TLSContext::make(identity_, std::nullopt, false, {});
    if (!tls) {
        throw std::runtime_error("no TLS context for the test client");
    }
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    // The dial completes on the client's queue while the host may need its main queue pumped.
    auto result = std::make_shared<Mailbox<LinkResult>>();
    // The callback shares ownership of the mailbox, so a dial that finishes after the 15 seconds
    // below, when the constructor has already thrown, still has a place to put its result.
    TCPLink::dial(queue_, endpoint, std::move(tls),
                  [result](std::shared_ptr<TCPLink> link, std::error_code error) {
                      result->push({std::move(link), error});
                  });
    std::optional<LinkResult> dialed;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         !dialed && std::chrono::steady_clock::now() < until;) {
        if (pump_) {
            pump_();
        }
        dialed = result->pop(slice);
    }
    if (!dialed || !dialed->link) {
        throw std::runtime_error("the test client could not connect: " +
                                 (dialed ? dialed->error.message() : std::string("timed out")));
    }
    link_ = std::move(dialed->link);
    hostFingerprint_ = link_->peerFingerprint().value_or(Fingerprint{});
    sink_ = std::make_unique<MessageSink>(queue_, link_);
}

HostClient::~HostClient() {
    // The sink goes first, so its reader is stopped on the queue before the link is closed there.
    // runOn waits, so the close call has been made when the destructor returns.
    sink_.reset();
    runOn(queue_, [link = link_] { link->close(); });
}

void HostClient::send(MessageType type, std::string_view body, std::uint16_t stream) {
    link_->send(frame(type, stream, false, asBytes(body)), [](std::error_code) {});
}

void HostClient::sendTogether(const std::vector<std::pair<MessageType, std::string>>& messages) {
    Bytes bytes;
    for (const auto& [type, body] : messages) {
        // Each frame goes on stream 0, and the frames lie end to end in the order of the list.
        const Bytes one = frame(type, 0, false, asBytes(body));
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    link_->send(std::move(bytes), [](std::error_code) {});
}

void HostClient::greet(const Greeting& greeting) {
    send(MessageType::greet, encodeJSON(greeting));
}

void HostClient::greet(const std::string& name, std::optional<std::vector<std::string>> codecs,
                       std::optional<std::vector<std::string>> features) {
    greet(Greeting(name, "linux", "test", std::move(codecs), std::move(features)));
}

std::optional<Received> HostClient::next(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The test comes at the end, so even a timeout of zero pumps and polls once.
    do {
        if (pump_) {
            pump_();
        }
        if (auto message = sink_->messages->pop(slice)) {
            return message;
        }
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

std::optional<Received> HostClient::next(MessageType type, std::chrono::milliseconds timeout) {
    // The deadline is set once, so skipped messages do not lengthen the wait: with a timeout of 10
    // s and an unwanted message after 4 s, the next round gets about 6 s. Less than a millisecond
    // left rounds down to zero and ends the search.
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        auto message = next(left);
        if (!message) {
            return std::nullopt;
        }
        if (message->header.rawType == code(type)) {
            return message;
        }
        skipped.push_back(std::move(*message));
    }
}

std::vector<Received> HostClient::drain(std::chrono::milliseconds during) {
    std::vector<Received> out;
    const auto until = std::chrono::steady_clock::now() + during;
    // Unlike next, this runs for the whole time even when messages arrive, and a time of zero
    // gives an empty list without polling.
    while (std::chrono::steady_clock::now() < until) {
        if (pump_) {
            pump_();
        }
        if (auto message = sink_->messages->pop(slice)) {
            out.push_back(std::move(*message));
        }
    }
    return out;
}

bool HostClient::waitClosed(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        if (pump_) {
            pump_();
        }
        // The pop takes the end out of the mailbox, so a further call after a true result waits
        // for another end.
        if (sink_->ends->pop(slice)) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

std::string HostClient::pairProof(const std::string& code, const std::string& welcomeNonce) const {
    const auto nonce = Base64URL::decode(welcomeNonce).value_or(Bytes{});
    // The secret depends on the code, the nonce and both fingerprints, the host's first. The order
    // must be the same here and in verifyHostProof. A failure to make the secret or the proof
    // gives an empty string.
    const auto secret = Pairing::secret(code, nonce, hostFingerprint_, clientFingerprint_);
    if (!secret) {
        return {};
    }
    const auto proof = Pairing::clientProof(*secret, hostFingerprint_, clientFingerprint_);
    return proof ? Base64URL::encode(*proof) : std::string();
}

bool HostClient::verifyHostProof(const std::string& code, const std::string& welcomeNonce,
                                 const std::string& proof) const {
    const auto nonce = Base64URL::decode(welcomeNonce).value_or(Bytes{});
    const auto secret = Pairing::secret(code, nonce, hostFingerprint_, clientFingerprint_);
    const auto received = Base64URL::decode(proof);
    // The secret and the decoded proof are both tested before they are dereferenced, so a proof
    // that is not valid Base64URL gives false.
    return secret && received &&
           Pairing::verifyProof(*received, *secret, hostFingerprint_, clientFingerprint_,
                                Pairing::ProofKind::host);
}

}  // namespace Pravio::Testing
