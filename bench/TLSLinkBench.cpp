// TLS link throughput and round trip on loopback against plain TCP carrying the same bytes. Both
// sides are the same work but for TLS: the same window of messages in flight, writes queued behind
// the one in flight going out together, reads served from one socket buffer, and the ping echoed
// through a Reader and a new frame.
#include <openssl/x509.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "shared/base/SerialQueue.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Protocol.h"
#include "shared/wire/Reader.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

// Messages kept in flight by the sender, so the link's write queue never runs dry nor balloons.
constexpr int window = 4;

TLSIdentity freshIdentity() {
    PKeyHandle key(EVP_EC_gen("P-256"));
    X509Handle certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    return {std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free),
            std::shared_ptr<X509>(certificate.release(), X509_free)};
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A connected TLS pair: the dialed side on one queue, the accepted side on another.
struct TLSPair {
    SerialQueue server{"bench.server"};
    SerialQueue client{"bench.client"};
    std::shared_ptr<TCPLink> dialed;
    std::shared_ptr<TCPLink> accepted;

    TLSPair() {
        std::error_code error;
        auto acceptor = TCPLink::listen(server, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), error);
        std::promise<std::shared_ptr<TCPLink>> acceptedLink, dialedLink;
        auto serverTLS = TCPLink::tlsOptions(freshIdentity(), std::nullopt, true, {});
        acceptor->async_accept([&](const boost::system::error_code&, tcp::socket socket) {
            TCPLink::accept(
                std::move(socket), serverTLS,
                [&](std::shared_ptr<TCPLink> link, std::error_code) { acceptedLink.set_value(link); });
        });
        TCPLink::dial(client, acceptor->local_endpoint(),
                      TCPLink::tlsOptions(freshIdentity(), std::nullopt, false, {}),
                      [&](std::shared_ptr<TCPLink> link, std::error_code) { dialedLink.set_value(link); });
        dialed = dialedLink.get_future().get();
        accepted = acceptedLink.get_future().get();
        std::promise<void> closed;
        server.post([&] {
            acceptor.reset();
            closed.set_value();
        });
        closed.get_future().wait();
    }

    ~TLSPair() {
        dialed->close();
        accepted->close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

// A ByteLink over a plain TCP socket, shaped like TCPLink without TLS: one socket read at a time
// into a buffer that receives are served from (a fresh buffer per receive, as decryption makes), and
// one socket write at a time carrying every message queued behind it.
class PlainLink final : public ByteLink, public std::enable_shared_from_this<PlainLink> {
public:
    explicit PlainLink(tcp::socket socket) : socket_(std::move(socket)), incoming_(256 * 1024) {
        socket_.set_option(tcp::no_delay(true));
    }

    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override {
        receiving_ = {std::move(handler), minimum, maximum, {}};
        serve();
    }
    void send(Bytes data, SendHandler handler) override {
        asio::post(socket_.get_executor(), [self = shared_from_this(), data = std::move(data),
                                            handler = std::move(handler)]() mutable {
            self->queued_.push_back({std::move(data), std::move(handler)});
            if (self->writing_.empty()) {
                self->startWrite();
            }
        });
    }
    void close() override {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
            self->socket_.close(ignored);
        });
    }
    std::optional<Fingerprint> peerFingerprint() const override { return std::nullopt; }
    std::string description() const override { return "plain"; }

private:
    struct Receiving {
        ReceiveHandler handler;
        std::size_t least = 1;
        std::size_t most = 1;
        Bytes data;
    };
    struct Write {
        Bytes data;
        SendHandler handler;
    };

    void serve() {
        if (!receiving_.handler) {
            return;
        }
        Receiving& r = receiving_;
        const std::size_t take = std::min(r.most - r.data.size(), end_ - at_);
        if (take > 0) {
            if (r.data.empty()) {
                r.data.reserve(r.most);
            }
            r.data.insert(r.data.end(), incoming_.begin() + static_cast<std::ptrdiff_t>(at_),
                          incoming_.begin() + static_cast<std::ptrdiff_t>(at_ + take));
            at_ += take;
        }
        if (r.data.size() >= r.least || ended_) {
            auto done = std::move(r);
            receiving_ = {};
            asio::post(socket_.get_executor(),
                       [done = std::move(done), ended = ended_ && at_ == end_]() mutable {
                           done.handler(std::move(done.data), ended, {});
                       });
            return;
        }
        if (!reading_) {
            reading_ = true;
            at_ = end_ = 0;
            socket_.async_read_some(
                asio::buffer(incoming_),
                [self = shared_from_this()](const boost::system::error_code& error, std::size_t length) {
                    self->reading_ = false;
                    self->end_ += length;
                    self->ended_ = self->ended_ || static_cast<bool>(error);
                    self->serve();
                });
        }
    }

    void startWrite() {
        writing_ = std::move(queued_);
        queued_.clear();
        std::vector<asio::const_buffer> buffers;
        for (const auto& write : writing_) {
            buffers.push_back(asio::buffer(write.data));
        }
        asio::async_write(socket_, buffers,
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              auto done = std::move(self->writing_);
                              self->writing_.clear();
                              for (auto& write : done) {
                                  if (write.handler) {
                                      write.handler(error ? std::make_error_code(std::errc::connection_reset)
                                                          : std::error_code{});
                                  }
                              }
                              if (!self->queued_.empty() && self->writing_.empty()) {
                                  self->startWrite();
                              }
                          });
    }

    tcp::socket socket_;
    Bytes incoming_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool reading_ = false;
    bool ended_ = false;
    Receiving receiving_;
    std::vector<Write> writing_;
    std::vector<Write> queued_;
};

// Plain TCP on the same queues, each end behind a PlainLink.
struct PlainPair {
    SerialQueue server{"bench.server"};
    SerialQueue client{"bench.client"};
    std::shared_ptr<PlainLink> dialed;
    std::shared_ptr<PlainLink> accepted;

    PlainPair() {
        tcp::acceptor acceptor(server.context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        tcp::socket dialing(client.context());
        tcp::socket taking(server.context());
        dialing.connect(acceptor.local_endpoint());
        acceptor.accept(taking);
        dialed = std::make_shared<PlainLink>(std::move(dialing));
        accepted = std::make_shared<PlainLink>(std::move(taking));
    }
    ~PlainPair() {
        dialed->close();
        accepted->close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};

// Sends `count` frames from the client link, `window` of them in flight, and reads them through a
// Reader on the server side.
template <class Pair>
double throughput(std::size_t bodySize, int count) {
    Pair pair;
    const Bytes message = frame(MessageType::videoFrame, 1, false, Bytes(bodySize, 0x5A));
    std::promise<void> done;
    int received = 0;
    auto reader = Reader::make(
        pair.accepted, [](const Header&) { return maxVideoFrameBody; },
        [&](const Header&, Bytes) {
            if (++received == count) {
                done.set_value();
            }
        },
        [](const Reader::End&) {});
    pair.server.post([reader] { reader->start(); });
    auto sent = std::make_shared<int>(0);
    std::function<void()> sendNext;
    sendNext = [&, sent] {
        if (*sent < count) {
            ++*sent;
            pair.dialed->send(message, [&](std::error_code) { sendNext(); });
        }
    };
    const auto start = Clock::now();
    pair.client.post([&] {
        for (int i = 0; i < window; ++i) {
            sendNext();
        }
    });
    done.get_future().wait();
    const double elapsed = seconds(Clock::now() - start);
    pair.server.post([reader] { reader->stop(); });
    return static_cast<double>(bodySize) * count / elapsed / 1e6;
}

// Average microseconds for a 24-byte ping frame to go out and come back as a new pong frame.
template <class Pair>
double roundTrip(int rounds) {
    Pair pair;
    const Bytes ping = frame(MessageType::ping, 0, false, Bytes(8, 1));
    auto echo = Reader::make(
        pair.accepted, [](const Header&) { return maxMessageBody; },
        [&](const Header&, Bytes body) { pair.accepted->send(frame(MessageType::pong, 0, false, body), {}); },
        [](const Reader::End&) {});
    std::promise<void> done;
    int left = rounds;
    auto back = Reader::make(
        pair.dialed, [](const Header&) { return maxMessageBody; },
        [&](const Header&, Bytes) {
            if (--left == 0) {
                done.set_value();
            } else {
                pair.dialed->send(ping, {});
            }
        },
        [](const Reader::End&) {});
    pair.server.post([echo] { echo->start(); });
    pair.client.post([back] { back->start(); });
    const auto start = Clock::now();
    pair.dialed->send(ping, {});
    done.get_future().wait();
    const double elapsed = seconds(Clock::now() - start);
    pair.server.post([echo] { echo->stop(); });
    pair.client.post([back] { back->stop(); });
    return elapsed / rounds * 1e6;
}

// Best of several rounds, TLS and plain TCP taking turns so that a busy machine slows both alike.
template <class F, class G>
std::pair<double, double> bestOfTurns(F tls, G plain, bool higherIsBetter) {
    auto better = [higherIsBetter](double a, double b) {
        return higherIsBetter ? std::max(a, b) : std::min(a, b);
    };
    double bestTLS = tls();
    double bestPlain = plain();
    for (int round = 1; round < 5; ++round) {
        bestTLS = better(bestTLS, tls());
        bestPlain = better(bestPlain, plain());
    }
    return {bestTLS, bestPlain};
}

}  // namespace

int main() {
    const auto [tls256, tcp256] = bestOfTurns([] { return throughput<TLSPair>(256 << 10, 1024); },
                                              [] { return throughput<PlainPair>(256 << 10, 1024); }, true);
    const auto [tls1M, tcp1M] = bestOfTurns([] { return throughput<TLSPair>(1 << 20, 256); },
                                            [] { return throughput<PlainPair>(1 << 20, 256); }, true);
    const auto [tlsRTT, tcpRTT] = bestOfTurns([] { return roundTrip<TLSPair>(2000); },
                                              [] { return roundTrip<PlainPair>(2000); }, false);
    std::printf("256 KiB messages: TLS %.0f MB/s, plain TCP %.0f MB/s\n", tls256, tcp256);
    std::printf("1 MiB messages: TLS %.0f MB/s, plain TCP %.0f MB/s\n", tls1M, tcp1M);
    std::printf("24-byte ping round trip: TLS %.1f us, plain TCP %.1f us\n", tlsRTT, tcpRTT);
    std::printf("BENCH tls_256KiB_throughput %.1f MB/s\n", tls256);
    std::printf("BENCH tcp_256KiB_throughput %.1f MB/s\n", tcp256);
    std::printf("BENCH tls_1MiB_throughput %.1f MB/s\n", tls1M);
    std::printf("BENCH tcp_1MiB_throughput %.1f MB/s\n", tcp1M);
    std::printf("BENCH tls_ping_round_trip %.1f us\n", tlsRTT);
    std::printf("BENCH tcp_ping_round_trip %.1f us\n", tcpRTT);
    std::printf("BENCH tls_vs_tcp_256KiB_throughput %.3f ratio\n", tls256 / tcp256);
    std::printf("BENCH tls_vs_tcp_1MiB_throughput %.3f ratio\n", tls1M / tcp1M);
    std::printf("BENCH tls_vs_tcp_ping_round_trip %.3f ratio\n", tlsRTT / tcpRTT);
}
