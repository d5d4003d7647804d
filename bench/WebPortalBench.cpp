// The portal's byte paths on loopback: 1 MiB wire messages through WebSocketLink over TLS against
// the same messages over a bare TCPLink, both directions, and the round trip of a small message
// through the relay against the same round trip to a session of the serving host.
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/SerialQueue.h"
#include "shared/identity/HostID.h"
#include "shared/identity/Identity.h"
#include "shared/identity/P256Key.h"
#include "shared/net/TCPLink.h"
#include "web/WebPortal.h"
#include "web/WebSocketFrame.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

constexpr std::size_t messageSize = 1 << 20;
// Together 96 × 1048576 = 100663296 bytes in each direction.
constexpr int messages = 96;
constexpr int window = 4;
constexpr int roundTrips = 400;

Identity freshIdentity() {
    auto key = P256Key::generate();
    // release() gives up the key's ownership to the shared pointer, so it is freed once.
    return *Identity::make(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free));
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A blocking TLS client of our own making, standing in for a browser or a native peer.
struct Client {
    asio::io_context context;
    asio::ssl::context tls;
    // Made after the context is set up: an SSL object takes the context's settings when made.
    asio::ssl::stream<tcp::socket> stream;

    // Builds the TLS settings for one of two kinds of client. The native one offers the wire
    // protocol and presents a certificate, the other offers HTTP/1.1 and presents none, as a
    // browser would.
    static asio::ssl::context settings(bool native, const Identity& identity) {
        asio::ssl::context tls(asio::ssl::context::tls_client);
        SSL_CTX* ctx = tls.native_handle();
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
        // The identities are made afresh on each run and no authority vouches for them, so the
        // client does not verify the server's certificate.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        // ALPN wants each name preceded by its length in one byte, and both names have 8
        // characters. A hex escape takes in every hex digit that follows, so this spelling works
        // only because p and h are not hex digits.
        const std::string protocols = native ? std::string("\x08pravio/2") : std::string("\x08http/1.1");
        SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(protocols.data()),
                                static_cast<unsigned>(protocols.size()));
        if (native) {
            SSL_CTX_use_certificate(ctx, identity.tls.certificate.get());
            SSL_CTX_use_PrivateKey(ctx, identity.tls.privateKey.get());
        }
        return tls;
    }

    // Connects and completes the handshake before it returns, and throws if either fails. The
    // server side has to run on another thread meanwhile, or the handshake would wait forever.
    Client(std::uint16_t port, bool native, const Identity& identity)
        : tls(settings(native, identity)), stream(context, tls) {
        stream.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        // Without this, small writes could be held back until earlier data is acknowledged, which
        // would distort the round trips.
        stream.lowest_layer().set_option(tcp::no_delay(true));
        stream.handshake(asio::ssl::stream_base::client);
    }

    void upgrade(std::uint16_t port, const std::string& target) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                    "dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://" +
                                    host + "\r\n\r\n";
        asio::write(stream, asio::buffer(request));
        std::string response;
        // read_until may take in bytes beyond the blank line, and they are dropped with the
        // response. This works because the sessions here echo and so send nothing before the
        // client's first frame.
        asio::read_until(stream, asio::dynamic_buffer(response), "\r\n\r\n");
    }

    void readExactly(std::size_t count) {
        // One buffer shared by all clients, its contents thrown away. That is fine while a single
        // thread reads, but two threads reading at once would write into the same memory.
        static std::vector<std::uint8_t> sink(1 << 20);
        while (count > 0) {
            // Asking for at most count bytes leaves the start of the next message in the stream
            // and keeps the unsigned count from wrapping below zero.
            count -= stream.read_some(asio::buffer(sink.data(), std::min(count, sink.size())));
        }
    }
};

// A masked client frame (key of zeros, which leaves the payload as it is but costs the same).
Bytes maskedFrame(const Bytes& payload) {
    Bytes frame = WebSocketFrame::header(WebSocketFrame::binary, payload.size());
    // The top bit of the second byte marks the frame as masked, and the lower seven hold the
    // length. For a 32-byte payload 0x20 becomes 0xA0, and the frame is 2 + 4 + 32 = 38 bytes
    // long.
    frame[1] |= 0x80;
    frame.insert(frame.end(), 4, 0);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// Accepts one connection on the acceptor's queue with `tls` and hands over the link.
std::shared_ptr<TCPLink> acceptOne(tcp::acceptor& acceptor, std::shared_ptr<TLSContext> tls,
                                   const std::function<void()>& dial) {
    // The callbacks refer to locals, which stay alive because the function returns only after the
    // link has been delivered. The accept is started first and dial then blocks in this thread
    // through the client's handshake.
    std::promise<std::shared_ptr<TCPLink>> accepted;
    acceptor.async_accept([&](const boost::system::error_code&, tcp::socket socket) {
        TCPLink::accept(std::move(socket), tls, [&](std::shared_ptr<TCPLink> link, std::error_code error) {
            if (error) {
                std::fprintf(stderr, "accept failed: %s\n", error.message().c_str());
            }
            // Set on failure too, so the caller is not left waiting.
            accepted.set_value(link);
        });
    });
    auto future = accepted.get_future();
    dial();
    return future.get();
}

// Sends `messages` messages through `link` with a few in flight; the client reads them all.
double sendTime(const std::shared_ptr<ByteLink>& link, Client& client, std::size_t frameOverhead) {
    const Bytes message(messageSize, 0x5a);
    std::promise<void> done;
    // Each completed send starts the next, which keeps the number in flight steady. left counts
    // the messages not yet started: the first four calls bring it from 96 to 92, and completions
    // start the rest.
    struct Sender {
        std::shared_ptr<ByteLink> link;
        const Bytes* message;
        int left = messages;
        void next() {
            if (left == 0) {
                return;
            }
            --left;
            link->send(*message, [this](std::error_code) { next(); });
        }
    } sender{link, &message};
    const auto start = Clock::now();
    for (int i = 0; i < window; ++i) {
        sender.next();
    }
    // The clock stops when the client has decrypted the last byte, not when the link reports its
    // sends as done. With 10 bytes of overhead that is 96 × 1048586 = 100664256 bytes.
    client.readExactly(static_cast<std::size_t>(messages) * (messageSize + frameOverhead));
    return seconds(Clock::now() - start);
}

// The client writes the messages; `link`'s receiver counts them in.
double receiveTime(SerialQueue& queue, const std::shared_ptr<ByteLink>& link, Client& client,
                   const Bytes& wire) {
    // Counts payload alone. A masked 1 MiB message is 1048590 bytes on the wire, but the 14 bytes
    // of header and key are gone by the time the link hands the data over.
    const std::size_t total = static_cast<std::size_t>(messages) * messageSize;
    std::promise<void> done;
    struct Receiver {
        std::shared_ptr<ByteLink> link;
        std::size_t left;
        std::promise<void>* done;
        void next() {
            // A message may arrive in several pieces, so progress is measured in bytes and not in
            // calls.
            link->receive(1, 1 << 20, [this](Bytes data, bool, std::error_code error) {
                // The subtraction is capped because left is unsigned and would wrap to a huge
                // number if more came in than expected.
                left -= std::min(left, data.size());
                // An error ends the wait as well, otherwise the caller would block for good.
                if (left == 0 || error) {
                    done->set_value();
                    return;
                }
                next();
            });
        }
    } receiver{link, total, &done};
    const auto start = Clock::now();
    // The first receive starts on the link's queue while this thread writes. The writes block when
    // the buffers are full, so the receiver sets the pace.
    asio::post(queue.context(), [&] { receiver.next(); });
    for (int i = 0; i < messages; ++i) {
        asio::write(client.stream, asio::buffer(wire));
    }
    done.get_future().wait();
    return seconds(Clock::now() - start);
}

// The median round trip of a small binary frame over an upgraded link.
double medianRoundTrip(Client& client) {
    const Bytes frame = maskedFrame(Bytes(32, 7));
    std::vector<double> times;
    // One frame is under way at a time: the next goes out only after the echo is read in full. The
    // reply is 2 + 32 = 34 bytes, as a server's frames carry no mask key.
    for (int i = 0; i < roundTrips; ++i) {
        const auto start = Clock::now();
        asio::write(client.stream, asio::buffer(frame));
        client.readExactly(2 + 32);
        times.push_back(seconds(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    // With 400 samples this is index 200, the upper of the two middle values, with no averaging.
    return times[times.size() / 2];
}

// Resident memory of this process in KiB.
long residentKiB() {
    long pages = 0;
    long resident = 0;
    // The second number in statm is the resident size in pages. If the file can't be opened or
    // parsed the result is 0.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    // With 4096-byte pages each page counts 4 KiB, so 1000 pages give 4000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// What `count` idle connections to `port` add to this process's memory, in KiB each, once the
// server had time to take them all.
double idleCost(std::uint16_t port, int count) {
    // The context is never run, as blocking connects don't need it. The client sockets live in
    // this same process, so their own memory is in the result too, for the bare acceptor and the
    // portal alike.
    asio::io_context context;
    std::vector<tcp::socket> idle;
    const long before = residentKiB();
    for (int i = 0; i < count; ++i) {
        idle.emplace_back(context);
        idle.back().connect({asio::ip::make_address("127.0.0.1"), port});
    }
    // A connect returns once the kernel has completed it, which can be before the server's code
    // has accepted the connection. The sockets stay open until the function returns, so the memory
    // is read while they are all held.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return static_cast<double>(residentKiB() - before) / count;
}

// Sends back whatever arrives and then asks for more, without waiting for the send to finish. The
// callback holds the link, which keeps it alive while a receive is pending. Data that comes with
// the end of the stream is still echoed before the loop stops.
void echo(const std::shared_ptr<ByteLink>& link) {
    link->receive(1, 1 << 20, [link](Bytes data, bool isComplete, std::error_code error) {
        if (!data.empty()) {
            link->send(std::move(data));
        }
        if (!isComplete && !error) {
            echo(link);
        }
    });
}

}  // namespace

int main() {
    SerialQueue queue("bench.net");
    const Identity host = freshIdentity();
    const Identity peer = freshIdentity();
    std::error_code error;
    auto acceptor = TCPLink::listen(queue, {asio::ip::make_address("127.0.0.1"), 0}, error);
    const std::uint16_t port = acceptor->local_endpoint().port();
    // Both contexts carry the same host identity and serve the same acceptor. Which one applies is
    // chosen per connection by the argument to acceptOne.
    auto nativeTLS = TCPLink::tlsOptions(host.tls, std::nullopt, true, {});
    auto webTLS = TLSContext::makeWebServer(host.tls);

    // Throughput, each pair on a fresh connection.
    std::unique_ptr<Client> client;
    // This variable hides the alias of the same name, yet tcp::socket further down still means the
    // type, because lookup before :: ignores variables.
    auto tcp = acceptOne(*acceptor, nativeTLS, [&] { client = std::make_unique<Client>(port, true, peer); });
    const double tcpSend = sendTime(tcp, *client, 0);
    const double tcpReceive = receiveTime(queue, tcp, *client, Bytes(messageSize, 0x5a));
    tcp->close();

    auto web = acceptOne(*acceptor, webTLS, [&] { client = std::make_unique<Client>(port, false, peer); });
    // The link is laid straight on the TLS connection without an upgrade request, so the client
    // deals in frames from its first byte.
    auto link = WebSocketLink::make(queue, web, {});
    // The 10 bytes are the header of an unmasked 1 MiB frame: 2 fixed bytes and an 8-byte length,
    // which sizes above 65535 need.
    const double webSend = sendTime(link, *client, 10);
    const double webReceive = receiveTime(queue, link, *client, maskedFrame(Bytes(messageSize, 0x5a)));
    link->close();

    // Decimal megabytes: 100663296 / 1e6 is about 100.66, so the MB/s printed here are not the
    // MiB/s of a binary count.
    const double megabytes = messages * messageSize / 1e6;
    std::printf("1 MiB messages, server to client: TCPLink %.0f MB/s, WebSocketLink %.0f MB/s\n",
                megabytes / tcpSend, megabytes / webSend);
    std::printf("1 MiB messages, client to server: TCPLink %.0f MB/s, WebSocketLink %.0f MB/s\n",
                megabytes / tcpReceive, megabytes / webReceive);

    // Round trips: a session of this host that echoes, against the relay to another host that echoes.
    SerialQueue targetQueue("bench.target");
    auto targetAcceptor = TCPLink::listen(targetQueue, {asio::ip::make_address("127.0.0.1"), 0}, error);
    auto targetTLS = TCPLink::tlsOptions(peer.tls, std::nullopt, true, {});
    // Re-arms itself after each accepted connection and stops at the first failed accept. It
    // refers to itself and to other locals of main, so these have to stay in place while an accept
    // is pending.
    std::function<void()> acceptTarget = [&] {
        targetAcceptor->async_accept([&](const boost::system::error_code& failed, tcp::socket socket) {
            if (failed) {
                return;
            }
            TCPLink::accept(std::move(socket), targetTLS,
                            [](std::shared_ptr<TCPLink> accepted, std::error_code) {
                                if (accepted) {
                                    echo(accepted);
                                }
                            });
            acceptTarget();
        });
    };
    acceptTarget();
    auto shared = std::make_shared<SerialQueue>("bench.portal");
    auto directory = std::make_shared<HostDirectory>(shared, hostID(host.fingerprint), "_pwbench._tcp");
    WebPortal::Settings settings;
    // Portal and directory share one queue, which is why the update to the directory below is
    // posted there.
    settings.queue = shared;
    settings.identity = host;
    settings.name = "Bench";
    settings.platform = "linux";
    settings.directory = directory;
    settings.address = asio::ip::make_address("127.0.0.1");
    // Sessions that the portal opens itself are echoed here, while relayed ones are echoed by the
    // target's acceptor. Both trips thus end in the same echo function.
    settings.openSession = [](std::shared_ptr<WebSocketLink> session) { echo(session); };
    auto portal = WebPortal::make(settings);
    portal->start(0);
    // The port reads 0 until the portal is listening, so the clients below can't be made earlier.
    while (portal->port() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::promise<void> injected;
    // Puts the target into the directory by hand, so the run doesn't depend on network discovery.
    // The task refers to locals, and the wait after it keeps the first relayed request from
    // arriving before the entry exists.
    asio::post(shared->context(), [&] {
        ServiceBrowser::Result target;
        target.name = "Target";
        target.address = asio::ip::make_address("127.0.0.1");
        target.port = targetAcceptor->local_endpoint().port();
        // The relayed client names this same ID in its request target, so the two strings have to
        // stay equal.
        target.txt = {{"id", "TARGETTARGETTARG"}};
        directory->updateHosts({target});
        injected.set_value();
    });
    injected.get_future().wait();

    // Both clients go through the same portal with the same kind of connection. They differ only
    // in the request target, so the gap between their times is the cost of the extra hop.
    Client direct(portal->port(), false, peer);
    direct.upgrade(portal->port(), "/link");
    Client relayed(portal->port(), false, peer);
    relayed.upgrade(portal->port(), "/link?to=TARGETTARGETTARG");
    medianRoundTrip(direct);  // warm both paths up
    medianRoundTrip(relayed);
    const double directTrip = medianRoundTrip(direct);
    const double relayedTrip = medianRoundTrip(relayed);
    std::printf("32-byte round trip, median of %d: session %.1f us, relayed %.1f us\n", roundTrips,
                directTrip * 1e6, relayedTrip * 1e6);

    // Idle connections: the portal (TLS state and header deadline per connection) against a bare
    // acceptor on the same queue that only keeps the sockets it accepted.
    constexpr int idleCount = 500;
    // Keeps the accepted sockets open. Dropping them would close the connections and leave nothing
    // to measure.
    std::vector<tcp::socket> held;
    auto bare = TCPLink::listen(queue, {asio::ip::make_address("127.0.0.1"), 0}, error);
    std::function<void()> hold = [&] {
        bare->async_accept([&](const boost::system::error_code& failed, tcp::socket socket) {
            if (!failed) {
                held.push_back(std::move(socket));
                hold();
            }
        });
    };
    asio::post(queue.context(), hold);
    // Memory is read anew at the start of each call, so the sockets still held from this run are
    // part of the portal's starting value and not of its cost.
    const double bareCost = idleCost(bare->local_endpoint().port(), idleCount);
    const double portalCost = idleCost(portal->port(), idleCount);
    std::printf("%d idle connections: bare acceptor %.1f KiB each, portal %.1f KiB each\n", idleCount,
                bareCost, portalCost);
    portal->stop();

    std::printf("BENCH portal_idle_connection_memory %.1f KiB\n", portalCost);
    // Time over time, with TCPLink on top: 0.10 s against 0.125 s prints 0.80, so below 1 means
    // that WebSocketLink is slower.
    std::printf("BENCH websocket_send_vs_tcplink %.2f ratio\n", tcpSend / webSend);
    std::printf("BENCH websocket_receive_vs_tcplink %.2f ratio\n", tcpReceive / webReceive);
    // Here the relay is on top, so the reading is reversed: 1.50 means that a relayed trip takes
    // half as long again as a direct one.
    std::printf("BENCH relay_round_trip_vs_direct %.2f ratio\n", relayedTrip / directTrip);
    // _Exit skips destructors and does not flush stdio, so the results have to be flushed first.
    // Skipping the destructors also means that accepts still pending never see main's locals go
    // away.
    std::fflush(stdout);
    std::_Exit(0);
}
