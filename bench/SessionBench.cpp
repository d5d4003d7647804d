// The session's send path against the bare link: 1 MiB video-frame messages from a producer
// thread (as the encoder's output thread sends them) through ClientSession, TLS and a reading
// client that answers the probes, against the same messages written straight on a TCPLink with
// the same number of bytes in flight.
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "host/service/ClientSession.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/Identity.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/P256Key.h"
#include "shared/net/Reader.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Protocol.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

constexpr std::size_t bodySize = 1 << 20;
constexpr int messages = 1024;
// Rounds alternate the two ways; the figures are medians, so one disturbed round does not decide.
constexpr int rounds = 7;
// The bare link's producer keeps up to eight messages in flight. The session's producer asks with
// the pipeline's own limit for a stream of these frames at 60 a second (its bit rate / 32); once
// refused, the session lets it go on again below half that, so both keep about as much queued.
constexpr std::int64_t inFlightLimit = 8 * (1 << 20);
constexpr std::int64_t pipelineLimit = static_cast<std::int64_t>(bodySize) * 8 * 60 / 32;

Identity freshIdentity() {
    return Identity::make(std::shared_ptr<EVP_PKEY>(P256Key::generate().release(), EVP_PKEY_free)).value();
}

struct TLSPair {
    std::shared_ptr<SerialQueue> server = std::make_shared<SerialQueue>("pravio.net");
    SerialQueue client{"bench.client"};
    Identity hostIdentity = freshIdentity();
    std::shared_ptr<TCPLink> dialed;
    std::shared_ptr<TCPLink> accepted;

    TLSPair() {
        std::error_code error;
        auto acceptor =
            TCPLink::listen(*server, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), error);
        std::promise<std::shared_ptr<TCPLink>> acceptedLink, dialedLink;
        auto serverTLS = TCPLink::tlsOptions(hostIdentity.tls, std::nullopt, true, {});
        acceptor->async_accept([&](const boost::system::error_code&, tcp::socket socket) {
            TCPLink::accept(
                std::move(socket), serverTLS,
                [&](std::shared_ptr<TCPLink> link, std::error_code) { acceptedLink.set_value(link); });
        });
        TCPLink::dial(client, acceptor->local_endpoint(),
                      TCPLink::tlsOptions(freshIdentity().tls, std::nullopt, false, {}),
                      [&](std::shared_ptr<TCPLink> link, std::error_code) { dialedLink.set_value(link); });
        dialed = dialedLink.get_future().get();
        accepted = acceptedLink.get_future().get();
        std::promise<void> closed;
        server->post([&] {
            acceptor.reset();
            closed.set_value();
        });
        closed.get_future().wait();
    }

    ~TLSPair() {
        dialed->close();
        accepted->close();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
};

// Counts the video frames that arrive and answers every ping, as a viewer does.
struct ReadingClient {
    std::shared_ptr<Reader> reader;
    std::promise<void> done;
    int received = 0;

    ReadingClient(TLSPair& pair, int count) {
        auto link = pair.dialed;
        reader = Reader::make(
            link, [](const Header&) { return maxVideoFrameBody; },
            [this, link, count](const Header& header, Bytes body) {
                if (header.rawType == code(MessageType::ping)) {
                    link->send(frame(MessageType::pong, 0, false, body));
                } else if (header.rawType == code(MessageType::videoFrame) && ++received == count) {
                    done.set_value();
                }
            },
            [](const Reader::End&) {});
        pair.client.post([reader = reader] { reader->start(); });
    }
    ~ReadingClient() { reader->stop(); }
};

// One producer's wake-ups, shared with callbacks that may run after it is gone.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::int64_t inFlight = 0;
    int resumes = 0;
};

double directThroughput() {
    TLSPair pair;
    ReadingClient client(pair, messages);
    const Bytes message = frame(MessageType::videoFrame, 1, false, Bytes(bodySize, 0x5A));
    auto gate = std::make_shared<Gate>();
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i) {
        {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait(lock, [&] { return gate->inFlight <= inFlightLimit; });
            gate->inFlight += static_cast<std::int64_t>(message.size());
        }
        pair.accepted->send(Bytes(message), [gate, size = message.size()](std::error_code) {
            std::lock_guard lock(gate->mutex);
            gate->inFlight -= static_cast<std::int64_t>(size);
            gate->changed.notify_all();
        });
    }
    client.done.get_future().wait();
    return static_cast<double>(bodySize) * messages /
           std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
}

double sessionThroughput() {
    TLSPair pair;
    auto main = std::make_shared<SerialQueue>("bench.main");
    ReadingClient client(pair, messages);
    auto session = ClientSession::make(pair.accepted, {pair.server, main}, pair.hostIdentity);
    session->start();
    const Bytes message = frame(MessageType::videoFrame, 1, false, Bytes(bodySize, 0x5A));
    auto gate = std::make_shared<Gate>();
    const auto start = Clock::now();
    for (int i = 0; i < messages;) {
        int seen = 0;
        {
            std::lock_guard lock(gate->mutex);
            seen = gate->resumes;
        }
        const bool go = session->mayProceed(1, pipelineLimit, [gate] {
            std::lock_guard lock(gate->mutex);
            ++gate->resumes;
            gate->changed.notify_all();
        });
        if (!go) {
            std::unique_lock lock(gate->mutex);
            gate->changed.wait_for(lock, std::chrono::milliseconds(20),
                                   [&] { return gate->resumes != seen; });
            continue;
        }
        session->send(Bytes(message));
        session->sendProbe();
        ++i;
    }
    client.done.get_future().wait();
    const double rate = static_cast<double>(bodySize) * messages /
                        std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
    session->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return rate;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::vector<double> direct, session, ratios;
    for (int round = 0; round < rounds; ++round) {
        const double d = directThroughput();
        const double s = sessionThroughput();
        std::printf("round %d: TCPLink %.0f MB/s, ClientSession %.0f MB/s\n", round + 1, d, s);
        direct.push_back(d);
        session.push_back(s);
        ratios.push_back(s / d);
    }
    std::printf("BENCH session_send_1MiB_throughput %.0f MB/s\n", median(session));
    std::printf("BENCH tcplink_send_1MiB_throughput %.0f MB/s\n", median(direct));
    std::printf("BENCH session_send_vs_tcplink %.3f ratio\n", median(ratios));
    return 0;
}
