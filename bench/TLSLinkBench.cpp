// TLS link throughput and round trip on loopback against plain TCP carrying the same bytes. Both
// sides are the same work but for TLS: the same window of messages in flight, writes queued behind
// the one in flight going out together, reads served from one socket buffer, and the ping echoed
// through a Reader and a new frame. Also memory held by an idle accepted connection against a plain
// accepted socket, and memory while a peer floods key updates and never reads.
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "shared/base/SerialQueue.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/net/Reader.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Protocol.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

// Messages kept in flight by the sender, so the link's write queue never runs dry nor balloons.
constexpr int window = 4;

// A self-signed P-256 certificate, valid for an hour from now. The fields are filled in before
// X509_sign, because the signature covers them and a later change would invalidate it.
TLSIdentity freshIdentity() {
    PKeyHandle key(EVP_EC_gen("P-256"));
    X509Handle certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    // release() gives up the handle's ownership as the shared_ptr takes it over, so each object is
    // freed once, by the shared_ptr's deleter.
    return {std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free),
            std::shared_ptr<X509>(certificate.release(), X509_free)};
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A connected TLS pair: the dialed side on one queue, the accepted side on another.
struct TLSPair {
    // The queues are declared before the links, so they are destroyed after the links' pointers
    // have been dropped.
    SerialQueue server{"bench.server"};
    SerialQueue client{"bench.client"};
    std::shared_ptr<TCPLink> dialed;
    std::shared_ptr<TCPLink> accepted;

    // Connects both ends and returns only when each callback has delivered its link. The callbacks
    // hold references to the promises and options in this frame, so the constructor must not leave
    // before they have run.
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
        // Both ends are waited for: one side can finish its part of the handshake before the other
        // has.
        dialed = dialedLink.get_future().get();
        accepted = acceptedLink.get_future().get();
        std::promise<void> closed;
        // The acceptor is destroyed on the queue it works on, so that this cannot run at the same
        // time as one of its handlers. The wait keeps the captured locals alive until then.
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
    // One socket read brings in at most 256 KiB, so a 1 MiB message takes at least four. Without
    // no_delay, small frames such as pings could be held back to be joined with later data.
    explicit PlainLink(tcp::socket socket) : socket_(std::move(socket)), incoming_(256 * 1024) {
        socket_.set_option(tcp::no_delay(true));
    }

    // Only one receive can be outstanding, since a new one overwrites receiving_. Unlike send()
    // and close(), this touches the state directly, so it has to be called on the socket's queue.
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override {
        receiving_ = {std::move(handler), minimum, maximum, {}};
        serve();
    }
    // May be called from another thread, because the queues of writes are only touched in the
    // posted work. While a write is in flight the message just waits in queued_; the completion in
    // startWrite() picks it up. The captured pointer keeps the link alive until the work has run,
    // which requires the link to be owned by a shared_ptr.
    void send(Bytes data, SendHandler handler) override {
        asio::post(socket_.get_executor(), [self = shared_from_this(), data = std::move(data),
                                            handler = std::move(handler)]() mutable {
            self->queued_.push_back({std::move(data), std::move(handler)});
            if (self->writing_.empty()) {
                self->startWrite();
            }
        });
    }
    // The error codes are ignored so that closing a socket the peer has already disconnected does
    // not throw. Closing makes a pending read or write complete with an error, which ends the
    // receive in serve() and reports connection_reset to the senders.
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
    // The receive in progress: bytes gather in data until there are at least `least` of them, and
    // never more than `most` are taken. An empty handler means that nobody is waiting.
    struct Receiving {
        ReceiveHandler handler;
        std::size_t least = 1;
        std::size_t most = 1;
        Bytes data;
    };
    // Holds the bytes until the socket has taken them, since the buffers built in startWrite()
    // only point at them. The handler may be empty.
    struct Write {
        Bytes data;
        SendHandler handler;
    };

    // Moves the receive forward: takes what the buffer holds, then either completes or starts a
    // socket read whose completion calls this again. With 10 bytes buffered and a receive of
    // exactly 16, it takes 10 and reads; if 100 more arrive it takes 6, and the other 94 stay for
    // the next receive.
    void serve() {
        if (!receiving_.handler) {
            return;
        }
        Receiving& r = receiving_;
        const std::size_t take = std::min(r.most - r.data.size(), end_ - at_);
        if (take > 0) {
            // Reserving the maximum once avoids growing the buffer again for each piece of a large
            // message.
            if (r.data.empty()) {
                r.data.reserve(r.most);
            }
            r.data.insert(r.data.end(), incoming_.begin() + static_cast<std::ptrdiff_t>(at_),
                          incoming_.begin() + static_cast<std::ptrdiff_t>(at_ + take));
            at_ += take;
        }
        // After the end of the stream a receive completes with whatever there is, even if that is
        // less than the minimum or nothing, as no more bytes will come.
        if (r.data.size() >= r.least || ended_) {
            // The receive is cleared before its handler runs, so that the handler can ask for the
            // next one at once. Posting it, instead of calling it here, keeps a chain of receives
            // served from the buffer from nesting ever deeper on the stack.
            auto done = std::move(r);
            receiving_ = {};
            asio::post(socket_.get_executor(),
                       [done = std::move(done), ended = ended_ && at_ == end_]() mutable {
                           done.handler(std::move(done.data), ended, {});
                       });
            return;
        }
        // With the minimum no larger than the maximum, getting here means the buffer has been used
        // up, so both positions can go back to 0 without losing bytes. The flag prevents a second
        // read into the same memory.
        if (!reading_) {
            reading_ = true;
            at_ = end_ = 0;
            socket_.async_read_some(
                asio::buffer(incoming_),
                [self = shared_from_this()](const boost::system::error_code& error, std::size_t length) {
                    self->reading_ = false;
                    self->end_ += length;
                    // Any error counts as the end of the stream, an orderly close by the peer
                    // included, and once set it stays set.
                    self->ended_ = self->ended_ || static_cast<bool>(error);
                    self->serve();
                });
        }
    }

    // Sends everything queued as one gathered write: three messages that arrived during the last
    // write go out as three buffers in one operation. Must only be called while writing_ is empty,
    // because it replaces it.
    void startWrite() {
        writing_ = std::move(queued_);
        queued_.clear();
        std::vector<asio::const_buffer> buffers;
        for (const auto& write : writing_) {
            // These point into the messages in writing_, which therefore must stay untouched until
            // the write completes. The vector of buffers itself may go, as async_write keeps its
            // own copy.
            buffers.push_back(asio::buffer(write.data));
        }
        asio::async_write(socket_, buffers,
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              // The finished batch is taken out first, so writing_ is already
                              // empty while the handlers run. All messages of a batch complete
                              // together and with the same result; a handler that sends again only
                              // posts, so its message joins a later write.
                              auto done = std::move(self->writing_);
                              self->writing_.clear();
                              for (auto& write : done) {
                                  if (write.handler) {
                                      write.handler(error ? std::make_error_code(std::errc::connection_reset)
                                                          : std::error_code{});
                                  }
                              }
                              // Messages that came in during the write found writing_ occupied and
                              // did not start one themselves. Without this they would stay queued
                              // until some later send.
                              if (!self->queued_.empty() && self->writing_.empty()) {
                                  self->startWrite();
                              }
                          });
    }

    tcp::socket socket_;
    Bytes incoming_;
    // Bytes from at_ up to end_ in incoming_ have been read from the socket but not yet handed to
    // a receive.
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool reading_ = false;
    bool ended_ = false;
    Receiving receiving_;
    // Not empty for as long as a write is in flight; send() uses this to tell whether it has to
    // start one.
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
        // The connect blocks, yet needs no second thread: the listening socket's backlog completes
        // the connection in the kernel before accept is called.
        dialing.connect(acceptor.local_endpoint());
        acceptor.accept(taking);
        dialed = std::make_shared<PlainLink>(std::move(dialing));
        accepted = std::make_shared<PlainLink>(std::move(taking));
    }
    // close() only posts the shutdown, so the pause lets the queues run it, and the handlers it
    // cancels, before they are destroyed.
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
    // The connection, handshake included, is made before the clock starts, so only the transfer is
    // measured.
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
    // The Reader is started and stopped on the server queue, where its link's receives belong.
    pair.server.post([reader] { reader->start(); });
    // A bare counter without a lock: it relies on sendNext being called on the client queue, which
    // is why the first calls are posted there.
    auto sent = std::make_shared<int>(0);
    std::function<void()> sendNext;
    // Each completed send starts the next, which keeps the number in flight level. With a count of
    // 1024, the first four calls bring the counter to 4 and the completions carry it to 1024; the
    // last few find nothing left to send.
    sendNext = [&, sent] {
        if (*sent < count) {
            ++*sent;
            // The message is copied for each send, a cost that both kinds of link bear alike.
            pair.dialed->send(message, [&](std::error_code) { sendNext(); });
        }
    };
    const auto start = Clock::now();
    pair.client.post([&] {
        for (int i = 0; i < window; ++i) {
            sendNext();
        }
    });
    // Timing ends when the reader has counted the last frame, not when the sender's writes
    // complete, which can be while data is still in the socket buffers.
    done.get_future().wait();
    const double elapsed = seconds(Clock::now() - start);
    pair.server.post([reader] { reader->stop(); });
    // Counts body bytes only, in units of a million: 256 messages of 1 MiB in half a second give
    // about 537 MB/s.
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
    // The start calls may still be waiting on their queues. A ping that arrives before the echo
    // side reads simply waits in the socket.
    pair.dialed->send(ping, {});
    done.get_future().wait();
    const double elapsed = seconds(Clock::now() - start);
    pair.server.post([echo] { echo->stop(); });
    pair.client.post([back] { back->stop(); });
    // The mean, not the best or the median: 2000 rounds in 0.1 s give 50 us.
    return elapsed / rounds * 1e6;
}

// The second field of statm is the resident size in pages. If the file cannot be read, the result
// is 0.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, pages = 0;
    statm >> size >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs a measurement in a child process of its own, so that what earlier work left in the heap
// neither hides nor adds to what is measured.
std::vector<double> inChild(const std::function<std::vector<double>()>& measure, std::size_t count) {
    // -1 marks a value that was never measured, and is what the caller sees if the pipe, the fork
    // or the child fails.
    std::vector<double> values(count, -1);
    int ends[2];
    if (::pipe(ends) != 0) {
        return values;
    }
    // Only the calling thread exists in the child, so a lock held by another thread at this moment
    // would stay locked there for good. Hence the calls come before any thread is started.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::vector<double> measured = measure();
        // Parent and child must agree on the length, so the result is cut or filled up with -1 to
        // exactly count values.
        measured.resize(count, -1);
        // The largest result here is 30 doubles, or 240 bytes, which a pipe takes in one piece, so
        // one write and one read are enough. The child then leaves through _exit, which neither
        // flushes output buffers copied from the parent nor runs its exit handlers.
        [[maybe_unused]] auto written = ::write(ends[1], measured.data(), count * sizeof(double));
        ::_exit(0);
    }
    ::close(ends[1]);
    // The parent's own write end is closed by now; otherwise a child that died without writing
    // would leave this read waiting forever instead of seeing the end of the pipe.
    [[maybe_unused]] auto read = ::read(ends[0], values.data(), count * sizeof(double));
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return values;
}

// Opens a blocking IPv4 connection and returns its descriptor, which the caller has to close. A
// buffer of 0 keeps the kernel's default sizes.
int rawConnect(const tcp::endpoint& endpoint, int buffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because the receive buffer influences the window scaling that TCP
    // settles during the connection's handshake.
    if (buffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port());
    address.sin_addr.s_addr = htonl(endpoint.address().to_v4().to_uint());
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return fd;
}

// Bytes of resident memory each accepted connection adds while its peer says nothing: a TLS link
// waiting for the first handshake byte, or (the floor) a plain socket waiting to become readable.
double idleBytesPerConnection(bool overTLS, int count) {
    // Both ends of every connection are in this process, so 500 of them plus the first need 1002
    // descriptors, close to a common soft limit of 1024. The soft limit is therefore raised to the
    // hard one.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    SerialQueue server{"bench.server"};
    std::error_code error;
    auto acceptor = TCPLink::listen(server, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), error);
    auto serverTLS = TCPLink::tlsOptions(freshIdentity(), std::nullopt, true, {});
    // Keeps the accepted sockets open while memory is measured. Filled and cleared on the server
    // queue only.
    std::vector<tcp::socket> plain;
    std::atomic<int> accepted = 0;
    // Accepts one connection and then asks for the next. An error ends the chain, as happens when
    // the acceptor is destroyed at the end.
    std::function<void()> acceptNext = [&] {
        acceptor->async_accept([&](const boost::system::error_code& failure, tcp::socket socket) {
            if (failure) {
                return;
            }
            if (overTLS) {
                // The clients never send a byte, so the handshake stays at its first read and the
                // callback has nothing to do.
                TCPLink::accept(std::move(socket), serverTLS,
                                [](std::shared_ptr<TCPLink>, std::error_code) {});
            } else {
                plain.push_back(std::move(socket));
                plain.back().async_wait(tcp::socket::wait_read, [](const boost::system::error_code&) {});
            }
            ++accepted;
            acceptNext();
        });
    };
    server.post(acceptNext);
    // Waits for the given number of connections, then passes an empty task through the server
    // queue. The counter rises in the middle of the accept handler, so the task makes sure that
    // the last handler has finished; the pause leaves time for what follows it.
    auto settle = [&](int expected) {
        while (accepted < expected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::promise<void> idle;
        server.post([&] { idle.set_value(); });
        idle.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    // The first connection brings the one-time costs.
    std::vector<int> clients{rawConnect(acceptor->local_endpoint())};
    settle(1);
    const std::size_t before = residentBytes();
    for (int i = 0; i < count; ++i) {
        clients.push_back(rawConnect(acceptor->local_endpoint()));
    }
    // One more than count, for the connection made before the first reading.
    settle(count + 1);
    const std::size_t after = residentBytes();
    for (const int fd : clients) {
        ::close(fd);
    }
    std::promise<void> closed;
    // Both are in use on the server queue, so they are torn down there.
    server.post([&] {
        acceptor.reset();
        plain.clear();
        closed.set_value();
    });
    closed.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Taking the smaller value keeps the unsigned subtraction from wrapping if memory shrank; the
    // result is then 0. Growth of 10 MiB over 500 connections gives about 20972 bytes each.
    return static_cast<double>(after - std::min(after, before)) / count;
}

// A peer with a certificate of its own that asks for key update after key update and never reads
// the answers. Returns the resident memory of this process at each second of the flood and how
// many updates the peer got through.
struct Flood {
    // Both series have one entry per second, and the same index means the same moment.
    std::vector<std::size_t> resident;
    std::vector<std::size_t> updates;
};

Flood keyUpdateFlood(int seconds) {
    SerialQueue server{"bench.server"};
    std::error_code error;
    auto acceptor = TCPLink::listen(server, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), error);
    auto serverTLS = TCPLink::tlsOptions(freshIdentity(), std::nullopt, true, {});
    std::promise<std::shared_ptr<TCPLink>> acceptedLink;
    server.post([&] {
        acceptor->async_accept([&](const boost::system::error_code&, tcp::socket socket) {
            TCPLink::accept(
                std::move(socket), serverTLS,
                [&](std::shared_ptr<TCPLink> link, std::error_code) { acceptedLink.set_value(link); });
        });
    });
    const TLSIdentity peerIdentity = freshIdentity();
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    // Key updates exist only from TLS 1.3 on, so an older version must not be negotiated.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
    SSL_CTX_use_certificate(context.get(), peerIdentity.certificate.get());
    SSL_CTX_use_PrivateKey(context.get(), peerIdentity.privateKey.get());
    // ALPN names go on the wire with a length byte in front, so "h2" would be 2, 'h', '2'.
    const std::string protocols = std::string(1, static_cast<char>(alpn.size())) + std::string(alpn);
    SSL_CTX_set_alpn_protos(context.get(), reinterpret_cast<const unsigned char*>(protocols.data()),
                            static_cast<unsigned>(protocols.size()));
    // Small socket buffers on the peer, so the kernel holds little of the flood and the link's own
    // bound shows soon.
    const int fd = rawConnect(acceptor->local_endpoint(), 65536);
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(context.get()), SSL_free);
    // SSL_set_fd does not take ownership of the descriptor, which is why it is closed separately
    // at the end.
    SSL_set_fd(ssl.get(), fd);
    // The handshake runs on a blocking socket. Only afterwards is it made non-blocking, so that a
    // full send buffer shows up as WANT_WRITE in the flood.
    SSL_connect(ssl.get());
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto link = acceptedLink.get_future().get();
    // The link is read as a session reads it.
    auto reader = Reader::make(
        link, [](const Header&) { return maxClientMessageBody; }, [](const Header&, Bytes) {},
        [](const Reader::End&) {});
    server.post([reader] { reader->start(); });

    Flood flood;
    // Written by one thread and read by the other while the flood runs, hence atomic.
    std::atomic<std::size_t> updates = 0;
    std::atomic<bool> running = true;
    std::thread peer([&] {
        bool halfSent = false;
        while (running) {
            // SSL_key_update only schedules the update and SSL_do_handshake writes it. If that
            // write did not finish, the same update has to be carried on, so no new one is asked
            // for until it is through.
            if (!halfSent) {
                SSL_key_update(ssl.get(), SSL_KEY_UPDATE_REQUESTED);
            }
            const int result = SSL_do_handshake(ssl.get());
            if (result == 1) {
                halfSent = false;
                ++updates;
                continue;
            }
            // Any other error, such as a closed connection, ends the flood; the sampling goes on
            // and the update count then stays where it is.
            if (SSL_get_error(ssl.get(), result) != SSL_ERROR_WANT_WRITE) {
                break;
            }
            halfSent = true;
            // The wait is limited to 100 ms so that the thread notices the end of the run even if
            // the socket never becomes writable again.
            pollfd wanted{fd, POLLOUT, 0};
            ::poll(&wanted, 1, 100);
        }
    });
    // Samples at both ends of the span, so 14 seconds give 15 entries.
    for (int second = 0; second <= seconds; ++second) {
        flood.resident.push_back(residentBytes());
        flood.updates.push_back(updates);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    running = false;
    // The thread uses the SSL object and the descriptor, so it has to be gone before either is
    // released.
    peer.join();
    server.post([reader] { reader->stop(); });
    link->close();
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return flood;
}

// Best of several rounds, TLS and plain TCP taking turns so that a busy machine slows both alike.
template <class F, class G>
std::pair<double, double> bestOfTurns(F tls, G plain, bool higherIsBetter) {
    auto better = [higherIsBetter](double a, double b) {
        return higherIsBetter ? std::max(a, b) : std::min(a, b);
    };
    // The first turn is taken outside the loop to give both directions of comparison a real
    // starting value; the loop adds four more. The two results may come from different rounds.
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
    // Memory first, each in a child of its own, before this process has started any thread.
    constexpr int idleCount = 500;
    const double idleTLS = inChild([] { return std::vector{idleBytesPerConnection(true, idleCount)}; }, 1)[0];
    const double idlePlain =
        inChild([] { return std::vector{idleBytesPerConnection(false, idleCount)}; }, 1)[0];
    // Resident memory and updates sent at each second of the flood.
    constexpr int floodSeconds = 14;
    const auto flood = inChild(
        [] {
            const Flood flood = keyUpdateFlood(floodSeconds);
            std::vector<double> series;
            // Resident bytes and updates alternate: second i is at 2i and 2i + 1. For 14 seconds
            // that makes 30 values, the last pair at 28 and 29.
            for (std::size_t i = 0; i < flood.resident.size(); ++i) {
                series.push_back(static_cast<double>(flood.resident[i]));
                series.push_back(static_cast<double>(flood.updates[i]));
            }
            return series;
        },
        2 * (floodSeconds + 1));
    const double mebibyte = 1048576;
    // The last seconds, once whatever the link may hold has been taken.
    const std::size_t late = floodSeconds - 4;
    // The first sample is taken with the connection already up, so the cost of the handshake is
    // not part of the growth.
    const double floodTotal = (flood[2 * floodSeconds] - flood[0]) / mebibyte;
    const double floodLate = (flood[2 * floodSeconds] - flood[2 * late]) / mebibyte;
    const double floodUpdates = flood[2 * floodSeconds + 1];

    // 256 KiB × 1024 and 1 MiB × 256 both move 256 MiB, so the two sizes differ only in how the
    // bytes are divided into messages.
    const auto [tls256, tcp256] = bestOfTurns([] { return throughput<TLSPair>(256 << 10, 1024); },
                                              [] { return throughput<PlainPair>(256 << 10, 1024); }, true);
    const auto [tls1M, tcp1M] = bestOfTurns([] { return throughput<TLSPair>(1 << 20, 256); },
                                            [] { return throughput<PlainPair>(1 << 20, 256); }, true);
    // For a round trip the lowest time is the best, hence false.
    const auto [tlsRTT, tcpRTT] = bestOfTurns([] { return roundTrip<TLSPair>(2000); },
                                              [] { return roundTrip<PlainPair>(2000); }, false);
    std::printf("256 KiB messages: TLS %.0f MB/s, plain TCP %.0f MB/s\n", tls256, tcp256);
    std::printf("1 MiB messages: TLS %.0f MB/s, plain TCP %.0f MB/s\n", tls1M, tcp1M);
    std::printf("24-byte ping round trip: TLS %.1f us, plain TCP %.1f us\n", tlsRTT, tcpRTT);
    std::printf("idle accepted connection: TLS link %.0f bytes, plain socket %.0f bytes (%d of each)\n",
                idleTLS, idlePlain, idleCount);
    std::printf("key-update flood (second: resident MiB above the start, updates sent):");
    for (int second = 0; second <= floodSeconds; ++second) {
        std::printf(" %d: %.2f, %.0f;", second, (flood[2 * second] - flood[0]) / mebibyte,
                    flood[2 * second + 1]);
    }
    std::printf("\n");
    std::printf("BENCH tls_256KiB_throughput %.1f MB/s\n", tls256);
    std::printf("BENCH tcp_256KiB_throughput %.1f MB/s\n", tcp256);
    std::printf("BENCH tls_1MiB_throughput %.1f MB/s\n", tls1M);
    std::printf("BENCH tcp_1MiB_throughput %.1f MB/s\n", tcp1M);
    std::printf("BENCH tls_ping_round_trip %.1f us\n", tlsRTT);
    std::printf("BENCH tcp_ping_round_trip %.1f us\n", tcpRTT);
    // In the throughput ratios a value below 1 means that TLS is slower; in the round-trip ratio
    // it is a value above 1.
    std::printf("BENCH tls_vs_tcp_256KiB_throughput %.3f ratio\n", tls256 / tcp256);
    std::printf("BENCH tls_vs_tcp_1MiB_throughput %.3f ratio\n", tls1M / tcp1M);
    std::printf("BENCH tls_vs_tcp_ping_round_trip %.3f ratio\n", tlsRTT / tcpRTT);
    std::printf("BENCH tls_idle_accepted_connection_resident %.1f KiB\n", idleTLS / 1024);
    std::printf("BENCH tcp_idle_accepted_connection_resident %.1f KiB\n", idlePlain / 1024);
    std::printf("BENCH tls_keyupdate_flood_resident_growth %.2f MiB\n", floodTotal);
    std::printf("BENCH tls_keyupdate_flood_resident_growth_last_4s %.2f MiB\n", floodLate);
    std::printf("BENCH tls_keyupdate_flood_updates_sent %.0f updates\n", floodUpdates);
}
