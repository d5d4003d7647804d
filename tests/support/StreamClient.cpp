/*
 * Plays the client's side of a session: dial, greet, pair, then send messages and wait for
 * answers. Incoming messages gather in sink_ until pump moves them to all_, which happens only
 * while a waiting or querying method runs; taken_ marks those a wait has already returned. greet
 * has to come before pair, which needs the nonce from the stored welcome. Pings run apart from
 * this, as a chain of timed tasks on the queue.
 */
#include "support/StreamClient.h"

#include "shared/base/Base64URL.h"
#include "shared/identity/P256Key.h"
#include "shared/identity/Pairing.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Protocol.h"

namespace Pravio::Testing {
namespace {

constexpr auto pingInterval = std::chrono::seconds(3);

// Each task sends one ping and schedules the next: number 1 goes out after 3 s, number 2 after
// about 6 s. Once close has dropped pinging_ or the link is gone, the next task finds a weak
// pointer expired and returns without rescheduling, which ends the chain. The queue is captured by
// reference, so it must still exist whenever a task runs.
template <class Pinging>
void pingLater(SerialQueue& queue, const std::shared_ptr<Pinging>& pinging) {
    queue.postAfter(pingInterval, [&queue, weak = std::weak_ptr<Pinging>(pinging)] {
        const auto self = weak.lock();
        const auto link = self ? self->link.lock() : nullptr;
        if (!link) {
            return;
        }
        link->send(frame(MessageType::ping, 0, false, pingBody(++self->pings)));
        pingLater(queue, self);
    });
}

}  // namespace

StreamClient::StreamClient(SerialQueue& queue, const asio::ip::tcp::endpoint& host, Options options)
    : queue_(queue), options_(std::move(options)) {
    identity_ = options_.identity ? *options_.identity : *Identity::make(P256Key::generate());
    auto tls = TCPLink::tlsOptions(identity_.tls, std::nullopt, false, {});
    auto result = dialAndWait(queue_, host, tls);
    link_ = result.link;
    // A failed dial doesn't throw here: link_, sink_ and pinging_ stay null, connected() is false
    // and send does nothing.
    if (link_) {
        sink_ = std::make_unique<MessageSink>(queue_, link_, maxVideoFrameBody);
        pinging_ = std::make_shared<Pinging>(Pinging{link_, 0});
        pingLater(queue_, pinging_);
    }
}

StreamClient::~StreamClient() {
    close();
}

void StreamClient::close() {
    // Dropping the only lasting owner ends the ping chain. A second call, such as the destructor's
    // after an explicit close, finds no link and does nothing more; messages already in all_ stay
    // readable.
    pinging_.reset();
    if (link_) {
        sink_.reset();
        link_->close();
        link_.reset();
    }
}

void StreamClient::send(MessageType type, std::uint16_t stream, ByteView body) {
    if (link_) {
        link_->send(frame(type, stream, false, body));
    }
}

std::optional<Welcome> StreamClient::greet() {
    sendJSON(MessageType::greet, 0,
             Greeting(options_.name, "macos", std::string("1.0"), options_.codecs, options_.features));
    welcome_ = waitForJSON<Welcome>(MessageType::welcome);
    return welcome_;
}

bool StreamClient::pair(const std::string& code) {
    if (!welcome_ || !welcome_->nonce || !link_ || !link_->peerFingerprint()) {
        return false;
    }
    const auto nonce = Base64URL::decode(*welcome_->nonce);
    // The host's fingerprint is taken from the link, not from the welcome. The secret is made from
    // the code, the nonce and both fingerprints, so each of them has to be at hand before a proof
    // can be sent.
    const Fingerprint host = *link_->peerFingerprint();
    const auto secret = nonce ? Pairing::secret(code, *nonce, host, identity_.fingerprint) : std::nullopt;
    const auto proof = secret ? Pairing::clientProof(*secret, host, identity_.fingerprint) : std::nullopt;
    if (!proof) {
        return false;
    }
    sendJSON(MessageType::pair, 0, Pair{Base64URL::encode(*proof)});
    const auto outcome = waitForJSON<PairOutcome>(MessageType::pairOutcome, 0, std::chrono::seconds(20));
    return outcome && outcome->ok;
}

void StreamClient::pump(std::chrono::milliseconds timeout) {
    if (!sink_) {
        return;
    }
    const auto keep = [this](Received message) {
        if (!options_.keepVideo && message.header.rawType == code(MessageType::videoFrame)) {
            ++videoFrames_[message.header.stream];
            return;
        }
        // Both lists grow together, so an index means the same message in each.
        all_.push_back(std::move(message));
        taken_.push_back(false);
    };
    // Only this first pop waits; whatever else has queued up by then is taken without waiting.
    if (auto message = sink_->messages->pop(timeout)) {
        keep(std::move(*message));
    }
    for (auto& message : sink_->messages->drain()) {
        keep(std::move(message));
    }
    if (sink_->ends->pop(std::chrono::milliseconds(0))) {
        ended_ = true;
    }
}

std::optional<Received> StreamClient::waitFor(const Match& match, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Each message is tested once per wait. The index stays valid because all_ only ever grows.
    std::size_t looked = 0;
    while (true) {
        for (; looked < all_.size(); ++looked) {
            if (!taken_[looked] && match(all_[looked])) {
                taken_[looked] = true;
                return all_[looked];
            }
        }
        // Checked after the search, so messages from the last pump still count, even if that pump
        // also saw the connection end. A zero timeout searches only what earlier pumps brought in.
        const auto now = std::chrono::steady_clock::now();
        if (now >= end || ended_) {
            return std::nullopt;
        }
        // A timeout of 120 ms with no whileWaiting and no messages gives pumps of 50, 50 and about
        // 20 ms. The shorter slice lets the callback run more often.
        const auto slice =
            options_.whileWaiting ? std::chrono::milliseconds(5) : std::chrono::milliseconds(50);
        pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(end - now), slice));
        if (options_.whileWaiting) {
            options_.whileWaiting();
        }
    }
}

std::optional<Received> StreamClient::waitFor(MessageType type, std::uint16_t stream,
                                              std::chrono::milliseconds timeout) {
    return waitFor(
        [type, stream](const Received& m) {
            return m.header.rawType == code(type) && m.header.stream == stream;
        },
        timeout);
}

std::vector<Received> StreamClient::received() {
    pump(std::chrono::milliseconds(0));
    return all_;
}

void StreamClient::skipReceived() {
    pump(std::chrono::milliseconds(0));
    // Marked as taken but left in all_, so received() still returns them.
    taken_.assign(all_.size(), true);
}

bool StreamClient::ended() {
    pump(std::chrono::milliseconds(0));
    return ended_;
}

}  // namespace Pravio::Testing
