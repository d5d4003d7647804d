// TLS link throughput and round trip on loopback against plain TCP sockets carrying the same bytes.
#include <openssl/x509.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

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

// Plain TCP sockets, same queues.
struct PlainPair {
    SerialQueue server{"bench.server"};
    SerialQueue client{"bench.client"};
    tcp::socket dialed{client.context()};
    tcp::socket accepted{server.context()};

    PlainPair() {
        tcp::acceptor acceptor(server.context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        dialed.connect(acceptor.local_endpoint());
        acceptor.accept(accepted);
        dialed.set_option(tcp::no_delay(true));
        accepted.set_option(tcp::no_delay(true));
    }
};

// Sends `count` frames from the client link, reads them through a Reader on the server side.
double tlsThroughput(std::size_t bodySize, int count) {
    TLSPair pair;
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

double plainThroughput(std::size_t bodySize, int count) {
    PlainPair pair;
    const Bytes message = frame(MessageType::videoFrame, 1, false, Bytes(bodySize, 0x5A));
    std::promise<void> done;
    int received = 0;
    Bytes header(16);
    Bytes body;
    std::function<void()> readNext;
    readNext = [&] {
        asio::async_read(pair.accepted, asio::buffer(header),
                         [&](const boost::system::error_code&, std::size_t) {
                             body = Bytes(static_cast<std::size_t>(Header::decode(header)->length));
                             asio::async_read(pair.accepted, asio::buffer(body),
                                              [&](const boost::system::error_code&, std::size_t) {
                                                  if (++received == count) {
                                                      done.set_value();
                                                  } else {
                                                      readNext();
                                                  }
                                              });
                         });
    };
    pair.server.post(readNext);
    int sent = 0;
    std::function<void()> sendNext;
    sendNext = [&] {
        if (sent++ < count) {
            asio::async_write(pair.dialed, asio::buffer(message),
                              [&](const boost::system::error_code&, std::size_t) { sendNext(); });
        }
    };
    const auto start = Clock::now();
    pair.client.post(sendNext);
    done.get_future().wait();
    return static_cast<double>(bodySize) * count / seconds(Clock::now() - start) / 1e6;
}

// Average microseconds for a 24-byte ping frame to go out and come back.
double tlsRoundTrip(int rounds) {
    TLSPair pair;
    const Bytes ping = frame(MessageType::ping, 0, false, Bytes(8, 1));
    auto echo = Reader::make(
        pair.accepted, [](const Header&) { return maxMessageBody; },
        [&](const Header&, Bytes body) { pair.accepted->send(frame(MessageType::pong, 0, false, body)); },
        [](const Reader::End&) {});
    std::promise<void> done;
    int left = rounds;
    auto back = Reader::make(
        pair.dialed, [](const Header&) { return maxMessageBody; },
        [&](const Header&, Bytes) {
            if (--left == 0) {
                done.set_value();
            } else {
                pair.dialed->send(ping);
            }
        },
        [](const Reader::End&) {});
    pair.server.post([echo] { echo->start(); });
    pair.client.post([back] { back->start(); });
    const auto start = Clock::now();
    pair.dialed->send(ping);
    done.get_future().wait();
    const double elapsed = seconds(Clock::now() - start);
    pair.server.post([echo] { echo->stop(); });
    pair.client.post([back] { back->stop(); });
    return elapsed / rounds * 1e6;
}

double plainRoundTrip(int rounds) {
    PlainPair pair;
    const Bytes ping = frame(MessageType::ping, 0, false, Bytes(8, 1));
    Bytes serverBuffer(24), clientBuffer(24);
    std::function<void()> serve = [&] {
        asio::async_read(pair.accepted, asio::buffer(serverBuffer),
                         [&](const boost::system::error_code& error, std::size_t) {
                             if (error) {
                                 return;
                             }
                             serverBuffer[0] = static_cast<std::uint8_t>(MessageType::pong);
                             asio::async_write(
                                 pair.accepted, asio::buffer(serverBuffer),
                                 [&](const boost::system::error_code&, std::size_t) { serve(); });
                         });
    };
    std::promise<void> done;
    int left = rounds;
    std::function<void()> round = [&] {
        asio::async_write(pair.dialed, asio::buffer(ping),
                          [&](const boost::system::error_code&, std::size_t) {
                              asio::async_read(pair.dialed, asio::buffer(clientBuffer),
                                               [&](const boost::system::error_code&, std::size_t) {
                                                   if (--left == 0) {
                                                       done.set_value();
                                                   } else {
                                                       round();
                                                   }
                                               });
                          });
    };
    pair.server.post(serve);
    const auto start = Clock::now();
    pair.client.post(round);
    done.get_future().wait();
    const double elapsed = seconds(Clock::now() - start);
    std::promise<void> closed;
    pair.server.post([&] {
        pair.accepted.close();
        closed.set_value();
    });
    closed.get_future().wait();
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
    const auto [tls256, tcp256] = bestOfTurns([] { return tlsThroughput(256 << 10, 1024); },
                                              [] { return plainThroughput(256 << 10, 1024); }, true);
    const auto [tls1M, tcp1M] = bestOfTurns([] { return tlsThroughput(1 << 20, 256); },
                                            [] { return plainThroughput(1 << 20, 256); }, true);
    const auto [tlsRTT, tcpRTT] =
        bestOfTurns([] { return tlsRoundTrip(2000); }, [] { return plainRoundTrip(2000); }, false);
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
