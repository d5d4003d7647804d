/*
 * Exercises both ends of a link inside one process, over loopback, with the client's and the
 * server's work on separate queues. connectedPair dials a TestListener and returns the two ends;
 * tests then send frames on one and read them from the other through a MessageSink. Results cross
 * from the queues to the test thread through mailboxes, whose pop waits for them. The later
 * fixtures put a raw socket or a raw TLS peer in place of one end, to act silent, send garbage or
 * refuse to read. Links given to keep are closed by the fixture's destructor before the queues
 * stop.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/write.hpp>
#include <fstream>
#include <map>
#include <thread>

#include "shared/base/BigEndian.h"
#include "shared/base/SerialQueue.h"
#include "shared/net/TCPLink.h"
#include "shared/net/TLSError.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Protocol.h"
#include "support/LinkHarness.h"
#include "support/RawTLSPeer.h"
#include "support/TestIdentity.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::Mailbox;
using Testing::MessageSink;
using Testing::TestListener;
using tcp = asio::ip::tcp;

// Makes bytes that both ends can rebuild from the size alone. The product repeats every 256 bytes,
// so the shifted term adds one more for each 2048 bytes: byte 0 is 0, byte 1 is 131, byte 2 is 6
// (262 mod 256), and byte 2048 is 1 instead of 0. Blocks of 2048 that are swapped therefore show
// up in a comparison, which the product alone would miss.
Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    }
    return bytes;
}

struct TCPLinkFixture : ::testing::Test {
    // The queues come first so that they are destroyed last, after the links. Separate ones let
    // the two ends of a connection really run side by side.
    SerialQueue serverQueue{"test.server"};
    SerialQueue clientQueue{"test.client"};
    TLSIdentity serverIdentity = Testing::makeTestIdentity();
    TLSIdentity clientIdentity = Testing::makeTestIdentity();
    std::shared_ptr<Mailbox<std::optional<Fingerprint>>> serverSaw =
        std::make_shared<Mailbox<std::optional<Fingerprint>>>();
    std::shared_ptr<Mailbox<std::optional<Fingerprint>>> clientSaw =
        std::make_shared<Mailbox<std::optional<Fingerprint>>>();
    std::vector<std::shared_ptr<TCPLink>> links;

    ~TCPLinkFixture() override {
        for (auto& link : links) {
            link->close();
        }
        // close only posts; let it run before the queues stop.
        Testing::runOn(clientQueue, [] {});
        Testing::runOn(serverQueue, [] {});
    }

    // With no pin, the server lets in whichever client proves a usable key; serverSaw hears the
    // fingerprint, or an empty optional for a key that has none.
    std::shared_ptr<TLSContext> serverTLS(TCPLink::Duration = {}) {
        return TCPLink::tlsOptions(
            serverIdentity, std::nullopt, true,
            [saw = serverSaw](const std::optional<Fingerprint>& print) { saw->push(print); });
    }

    std::shared_ptr<TLSContext> clientTLS(std::optional<Fingerprint> pin = std::nullopt) {
        return TCPLink::tlsOptions(
            clientIdentity, pin, false,
            [saw = clientSaw](const std::optional<Fingerprint>& print) { saw->push(print); });
    }

    // Registers a link for closing and passes it through. Null is allowed, so the result of a
    // failed dial can be handed over unchecked.
    std::shared_ptr<TCPLink> keep(std::shared_ptr<TCPLink> link) {
        if (link) {
            links.push_back(link);
        }
        return link;
    }

    // A dialed link and the listener's side of it.
    std::pair<std::shared_ptr<TCPLink>, std::shared_ptr<TCPLink>> connectedPair(TestListener& listener) {
        auto dialed = Testing::dialAndWait(clientQueue, listener.endpoint(), clientTLS());
        auto accepted = listener.next();
        EXPECT_FALSE(dialed.error) << dialed.error.message();
        // next gives an empty optional when no result arrives in time, so it is tested before the
        // error inside is read. Either link returned below may be null after a failure, and
        // callers assert both before using them.
        EXPECT_TRUE(accepted && !accepted->error)
            << (accepted ? accepted->error.message() : "nothing accepted");
        return {keep(dialed.link), keep(accepted ? accepted->link : nullptr)};
    }
};

TEST_F(TCPLinkFixture, HandshakeProvesBothKeys) {
    TestListener listener(serverQueue, serverTLS());
    auto [client, server] = connectedPair(listener);
    ASSERT_TRUE(client && server);

    EXPECT_EQ(client->peerFingerprint(), Testing::fingerprintOf(serverIdentity));
    EXPECT_EQ(server->peerFingerprint(), Testing::fingerprintOf(clientIdentity));
    EXPECT_EQ(clientSaw->pop(), Testing::fingerprintOf(serverIdentity));
    EXPECT_EQ(serverSaw->pop(), Testing::fingerprintOf(clientIdentity));
    EXPECT_EQ(client->description(), "127.0.0.1:" + std::to_string(listener.endpoint().port()));
    // The server sees the client's port, which the system picked for this connection, so only the
    // address can be compared.
    EXPECT_TRUE(server->description().starts_with("127.0.0.1:")) << server->description();
}

// One listener serves all three cases. Its result is taken on each pass, even after a refusal;
// left in place, it would be mistaken for the result of the next case.
TEST_F(TCPLinkFixture, PinIsTheWholeTrustDecision) {
    const Fingerprint other = *Testing::fingerprintOf(Testing::makeTestIdentity());
    struct Case {
        const char* name;
        std::optional<Fingerprint> pin;
        bool connects;
    };
    const Case cases[] = {
        {"no pin", std::nullopt, true},
        {"right pin", Testing::fingerprintOf(serverIdentity), true},
        {"other pin", other, false},
    };
    TestListener listener(serverQueue, serverTLS());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialed = Testing::dialAndWait(clientQueue, listener.endpoint(), clientTLS(c.pin));
        keep(dialed.link);
        // onPeer hears the key the host really has, whether or not it is let in.
        EXPECT_EQ(clientSaw->pop(), Testing::fingerprintOf(serverIdentity));
        auto accepted = listener.next();
        ASSERT_TRUE(accepted);
        keep(accepted->link);
        if (c.connects) {
            EXPECT_FALSE(dialed.error) << dialed.error.message();
            EXPECT_FALSE(accepted->error) << accepted->error.message();
        } else {
            EXPECT_FALSE(dialed.link);
            EXPECT_EQ(dialed.error, TLSError::peerKeyRefused) << dialed.error.message();
            EXPECT_TRUE(accepted->error);
            // The client did the refusing, so the listener must report a failed handshake but not
            // claim that it turned the key down itself.
            EXPECT_NE(accepted->error, TLSError::peerKeyRefused);
        }
    }
}

// A TLS record carries at most 16384 bytes, so the 1048592 bytes of header and body need at least
// 65 records, which the reader has to join again. The ping queued right behind shows that the next
// header is looked for at the right byte.
TEST_F(TCPLinkFixture, OneMebibyteBodyArrivesWholeThroughReader) {
    TestListener listener(serverQueue, serverTLS());
    auto [client, server] = connectedPair(listener);
    ASSERT_TRUE(client && server);
    MessageSink sink(serverQueue, server, maxVideoFrameBody);

    const Bytes body = pattern(1048576);
    Mailbox<std::error_code> sent;
    client->send(frame(MessageType::videoFrame, 3, true, body),
                 [&](std::error_code error) { sent.push(error); });
    client->send(frame(MessageType::ping, 0, false, pattern(8)));

    auto message = sink.messages->pop();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->header.stream, 3);
    EXPECT_TRUE(message->header.isKeyframe());
    EXPECT_TRUE(message->body == body);
    auto ping = sink.messages->pop();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->body, pattern(8));
    // The expected value also fails an empty mailbox: the completion must have run, and without an
    // error.
    EXPECT_EQ(sent.pop(), std::error_code());
}

// Threads share one link without a lock of their own. Messages of different threads may
// interleave, but those of one thread must arrive in the order it sent them. The stream number
// carries the thread, the first four body bytes its sequence number.
TEST_F(TCPLinkFixture, SmallMessagesFromSeveralThreadsKeepEachThreadsOrder) {
    TestListener listener(serverQueue, serverTLS());
    auto [client, server] = connectedPair(listener);
    ASSERT_TRUE(client && server);
    MessageSink sink(serverQueue, server);

    constexpr int threads = 4;
    constexpr std::uint32_t perThread = 400;
    std::atomic<int> completions = 0;
    std::atomic<int> failures = 0;
    std::vector<std::thread> senders;
    // Clang 14 captures no structured bindings.
    const auto& sender = client;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            for (std::uint32_t seq = 0; seq < perThread; ++seq) {
                // Sizes vary so that messages straddle TLS records and coalesced writes.
                Bytes body;
                appendBigEndian32(body, seq);
                // The body runs from 4 bytes up to 64 and starts over: sequence 60 gives 4 + 60,
                // sequence 61 gives 4 again. The filler is the thread's number, so bytes mixed in
                // from another thread's message are noticed.
                body.resize(4 + seq % 61, static_cast<std::uint8_t>(t));
                sender->send(frame(MessageType::input, static_cast<std::uint16_t>(t), false, body),
                             [&](std::error_code error) {
                                 ++completions;
                                 failures += error ? 1 : 0;
                             });
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }

    // The sequence number expected next for each stream; an entry starts at 0 when it is first
    // looked up.
    std::map<std::uint16_t, std::uint32_t> next;
    for (std::uint32_t i = 0; i < threads * perThread; ++i) {
        auto message = sink.messages->pop();
        ASSERT_TRUE(message) << "after " << i << " messages";
        const auto stream = message->header.stream;
        ASSERT_LT(stream, threads);
        ASSERT_GE(message->body.size(), 4u);
        const std::uint32_t seq = readBigEndianUInt32(0, message->body);
        ASSERT_EQ(seq, next[stream]) << "thread " << stream;
        ASSERT_EQ(message->body.size(), 4 + seq % 61);
        EXPECT_TRUE(std::all_of(message->body.begin() + 4, message->body.end(),
                                [&](std::uint8_t b) { return b == stream; }));
        ++next[stream];
    }
    // A message can reach the reader before its sender's completion has run, so the counters get
    // up to two seconds (100 times 20 ms) to catch up.
    for (int i = 0; i < 100 && completions < threads * static_cast<int>(perThread); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(completions, threads * static_cast<int>(perThread));
    EXPECT_EQ(failures, 0);
}

// Both sides sending at once put reads and writes of one connection side by side; messages larger
// than one socket write and small ones between them must all arrive whole and in order.
TEST_F(TCPLinkFixture, LargeAndSmallMessagesCrossBothWaysAtOnce) {
    TestListener listener(serverQueue, serverTLS());
    auto [client, server] = connectedPair(listener);
    ASSERT_TRUE(client && server);
    MessageSink clientSink(clientQueue, client, maxVideoFrameBody);
    MessageSink serverSink(serverQueue, server, maxVideoFrameBody);

    constexpr std::uint16_t count = 12;
    // Indexes 0, 3, 6 and 9 give bodies of 700000 bytes and a little more, the others 6 to 16
    // bytes. The first byte names the sender, so a message handed back to its own side would not
    // pass as the peer's.
    auto bodyOf = [](std::uint16_t index, bool fromClient) {
        Bytes body = pattern(index % 3 == 0 ? 700000 + index : 5 + index);
        body[0] = fromClient ? 'c' : 's';
        return body;
    };
    for (std::uint16_t i = 0; i < count; ++i) {
        client->send(frame(MessageType::videoFrame, i, false, bodyOf(i, true)));
        server->send(frame(MessageType::videoFrame, i, false, bodyOf(i, false)));
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        auto atServer = serverSink.messages->pop();
        auto atClient = clientSink.messages->pop();
        ASSERT_TRUE(atServer && atClient) << "message " << i;
        EXPECT_EQ(atServer->header.stream, i);
        EXPECT_EQ(atClient->header.stream, i);
        EXPECT_TRUE(atServer->body == bodyOf(i, true)) << "message " << i;
        EXPECT_TRUE(atClient->body == bodyOf(i, false)) << "message " << i;
    }
}

// Covers both views of one close. The closing side's own reader ends with operation_canceled,
// while the peer first gets what was queued and then an end without an error. The second close
// repeats the first on a link that is already closing.
TEST_F(TCPLinkFixture, CloseEndsAWaitingReceiveAndThePeerSeesAnOrderlyEnd) {
    TestListener listener(serverQueue, serverTLS());
    auto [client, server] = connectedPair(listener);
    ASSERT_TRUE(client && server);
    MessageSink clientSink(clientQueue, client);
    MessageSink serverSink(serverQueue, server);

    client->send(frame(MessageType::farewell, 0, false, pattern(100)));
    client->close();
    client->close();

    auto clientEnd = clientSink.ends->pop();
    ASSERT_TRUE(clientEnd);
    EXPECT_EQ(clientEnd->kind, Reader::End::Kind::closed);
    EXPECT_EQ(clientEnd->error, std::errc::operation_canceled);

    // What was queued before close still arrives, then close_notify.
    auto farewell = serverSink.messages->pop();
    ASSERT_TRUE(farewell);
    EXPECT_EQ(farewell->body, pattern(100));
    auto serverEnd = serverSink.ends->pop();
    ASSERT_TRUE(serverEnd);
    EXPECT_EQ(serverEnd->kind, Reader::End::Kind::closed);
    EXPECT_FALSE(serverEnd->error) << serverEnd->error.message();

    // A send after close must still run its completion, with an error, or a caller waiting for it
    // would hang.
    Mailbox<std::error_code> late;
    client->send(pattern(10), [&](std::error_code error) { late.push(error); });
    auto lateError = late.pop();
    ASSERT_TRUE(lateError);
    EXPECT_TRUE(*lateError);
}

// The owner's close may never run when the queue stops first; a receive and a write still waiting,
// whose handlers hold the link, must not keep it alive.
TEST_F(TCPLinkFixture, StoppedQueueFreesALinkWithWorkOutstanding) {
    // Weak pointers watch the links without keeping them alive, and outlive the block in which
    // everything else is destroyed.
    std::weak_ptr<TCPLink> weakClient;
    std::weak_ptr<TCPLink> weakServer;
    {
        SerialQueue stoppingServer{"test.server2"};
        // Open until the client's queue has stopped, so nothing ends the client's work early.
        std::shared_ptr<TCPLink> server;
        // The order of declarations is the test. Locals go in reverse, so the client's queue stops
        // while server still holds the other end and the large send is unfinished; server is
        // released next, and its queue stops last.
        SerialQueue stoppingClient{"test.client2"};
        TestListener listener(stoppingServer, serverTLS());
        auto dialed = Testing::dialAndWait(stoppingClient, listener.endpoint(), clientTLS());
        auto accepted = listener.next();
        ASSERT_TRUE(dialed.link && accepted && accepted->link);
        weakClient = dialed.link;
        weakServer = accepted->link;
        // Nobody reads the server's side, so this stays in flight.
        dialed.link->send(pattern(32 << 20), [link = dialed.link](std::error_code) {});
        // The reader's waiting receive holds the reader, which holds the link.
        MessageSink sink(stoppingClient, std::exchange(dialed.link, nullptr));
        server = std::exchange(accepted->link, nullptr);
    }
    // The waiting handlers hold the link that they wait on. The links can expire only if stopping
    // a queue drops such handlers and so breaks the circle.
    EXPECT_TRUE(weakClient.expired());
    EXPECT_TRUE(weakServer.expired());
}

// TLS 1.3 lets the client finish its handshake before the server has judged the client's
// certificate, so a refused dialer may hold a link whose first read brings the refusal.
TEST_F(TCPLinkFixture, RefusedClientSeesAnErrorNotData) {
    // Must come before clientTLS, which builds its options from this member.
    clientIdentity = Testing::makeTestIdentity(Testing::TestKey::rsa);
    TestListener listener(serverQueue, serverTLS());
    auto dialed = Testing::dialAndWait(clientQueue, listener.endpoint(), clientTLS());
    keep(dialed.link);
    auto accepted = listener.next();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->error, TLSError::peerKeyUnusable) << accepted->error.message();
    const auto saw = serverSaw->pop();
    ASSERT_TRUE(saw);
    EXPECT_FALSE(*saw) << "an RSA key has no fingerprint";

    // Both outcomes are valid and depend on timing: either the refusal arrives during the dial, or
    // the dial succeeds and the first read brings it.
    if (dialed.link) {
        MessageSink sink(clientQueue, dialed.link);
        auto end = sink.ends->pop();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->kind, Reader::End::Kind::closed);
        EXPECT_TRUE(end->error) << "a refusal must not look like an orderly end";
        EXPECT_FALSE(sink.messages->pop(0ms));
    } else {
        EXPECT_TRUE(dialed.error);
    }
}

// The first identity pairs one identity's private key with another's certificate, the second is
// empty. Both must give a null context up front instead of failing later in a handshake.
TEST_F(TCPLinkFixture, UnusableIdentityGivesNoOptions) {
    TLSIdentity mismatched{.privateKey = Testing::makeTestIdentity().privateKey,
                           .certificate = serverIdentity.certificate};
    EXPECT_FALSE(TCPLink::tlsOptions(mismatched, std::nullopt, true, {}));
    EXPECT_FALSE(TCPLink::tlsOptions(TLSIdentity{}, std::nullopt, false, {}));
}

// Faults a misbehaving or vanished peer causes.
struct TCPLinkFault : TCPLinkFixture {
    // Serves blocking socket calls only, so no thread has to run it.
    asio::io_context raw;

    // Returns a plain TCP connection on which no TLS is spoken. The caller must hold on to the
    // socket, as destroying it closes the connection.
    tcp::socket rawConnect(const tcp::endpoint& endpoint) {
        tcp::socket socket(raw);
        socket.connect(endpoint);
        return socket;
    }
};

TEST_F(TCPLinkFault, SilentPeerEndsAtTheDeadline) {
    // Accepting side: a client that connects and never speaks.
    {
        TestListener listener(serverQueue, serverTLS(), 300ms);
        auto silent = rawConnect(listener.endpoint());
        auto accepted = listener.next();
        ASSERT_TRUE(accepted);
        EXPECT_FALSE(accepted->link);
        EXPECT_EQ(accepted->error, std::errc::timed_out) << accepted->error.message();
    }
    // Dialing side: a server that accepts and never answers.
    {
        std::error_code error;
        // No accept is ever started on this acceptor. The system completes the TCP connection from
        // the listen backlog, so the dialer connects, sends its first handshake message and gets
        // no reply.
        auto acceptor =
            TCPLink::listen(serverQueue, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), error);
        ASSERT_TRUE(acceptor) << error.message();
        auto dialed = Testing::dialAndWait(clientQueue, acceptor->local_endpoint(), clientTLS(), 300ms);
        EXPECT_FALSE(dialed.link);
        EXPECT_EQ(dialed.error, std::errc::timed_out) << dialed.error.message();
        // Released on the queue it works on, not on the test's thread.
        Testing::runOn(serverQueue, [&] { acceptor.reset(); });
    }
}

// Connections that never send a byte wait up to the handshake deadline; what each one holds
// meanwhile must stay small, or a few hundred of them cost a quarter of a gigabyte.
TEST_F(TCPLinkFault, IdleConnectionsHoldLittleMemory) {
    // The second number in statm is the resident size in pages, so it is multiplied by the page
    // size to give bytes.
    auto resident = [] {
        std::ifstream statm("/proc/self/statm");
        std::size_t size = 0, pages = 0;
        statm >> size >> pages;
        return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    };
    TestListener listener(serverQueue, serverTLS());
    // The first connection brings the one-time costs (the TLS context's first use, asio's state).
    auto first = rawConnect(listener.endpoint());
    Testing::runOn(serverQueue, [] {});
    std::this_thread::sleep_for(100ms);
    const std::size_t before = resident();
    constexpr std::size_t count = 200;
    // Holds the sockets open until the measurement is done; as temporaries they would close at
    // once.
    std::vector<tcp::socket> idle;
    for (std::size_t i = 0; i < count; ++i) {
        idle.push_back(rawConnect(listener.endpoint()));
    }
    // Every connection accepted and waiting for its first TLS byte.
    std::this_thread::sleep_for(300ms);
    Testing::runOn(serverQueue, [] {});
    const std::size_t perConnection = (resident() - std::min(resident(), before)) / count;
    // At 200 connections this bound allows 12.5 MiB of growth in all. Both ends live in this
    // process, so the client sockets' own memory counts towards it.
    EXPECT_LT(perConnection, 64u * 1024) << perConnection << " bytes each";
}

TEST_F(TCPLinkFault, NobodyListeningFailsAtOnce) {
    tcp::endpoint vacant;
    {
        // Binds a port the system picks, notes it and closes again, which leaves an address with
        // no listener. The dial must then report the refusal itself and not a timeout.
        tcp::acceptor probe(raw, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        vacant = probe.local_endpoint();
    }
    auto dialed = Testing::dialAndWait(clientQueue, vacant, clientTLS());
    EXPECT_FALSE(dialed.link);
    EXPECT_EQ(dialed.error, std::errc::connection_refused) << dialed.error.message();
}

// An HTTP request can't be read as a TLS record, so the handshake must fail on the bytes
// themselves. The pair connected afterwards shows that the listener survived it.
TEST_F(TCPLinkFault, GarbageBeforeTheHandshakeFailsAtOnceAndListeningGoesOn) {
    TestListener listener(serverQueue, serverTLS());
    auto garbage = rawConnect(listener.endpoint());
    asio::write(garbage, asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: pravio\r\n\r\n")));
    // Well within the ten-second deadline: the handshake itself refuses.
    auto refused = listener.next(5s);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->link);
    EXPECT_TRUE(refused->error);
    EXPECT_NE(refused->error, std::errc::timed_out);

    auto [client, server] = connectedPair(listener);
    EXPECT_TRUE(client && server);
}

// A peer that makes us answer and never reads what we answer. The accepted side's socket buffers
// are kept small, so what the peer manages to send is what our link took in, not what the kernel
// held for it.
struct TCPLinkBacklog : TCPLinkFault {
    std::shared_ptr<TCPLink> server;

    // Accepts the peer's connection and echoes every message it sends, as a session answers pings.
    std::unique_ptr<Testing::RawTLSPeer> connectEchoingPeer() {
        std::error_code error;
        auto acceptor =
            TCPLink::listen(serverQueue, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), error);
        EXPECT_TRUE(acceptor) << error.message();
        // Set on the listening socket before the peer connects, because accepted sockets take over
        // its buffer sizes. Larger buffers would let the kernel swallow much of what the peer
        // sends, and the tests would measure that instead of the link.
        acceptor->set_option(asio::socket_base::receive_buffer_size(65536));
        acceptor->set_option(asio::socket_base::send_buffer_size(65536));
        Mailbox<Testing::LinkResult> accepted;
        // This only starts the accept and returns; the handshake goes on while the peer is built
        // below. The pop that follows waits for its result, so the captured locals are still there
        // when the callbacks use them.
        Testing::runOn(serverQueue, [&] {
            acceptor->async_accept([&](const boost::system::error_code&, tcp::socket socket) {
                TCPLink::accept(std::move(socket), serverTLS(),
                                [&](std::shared_ptr<TCPLink> link, std::error_code e) {
                                    accepted.push({std::move(link), e});
                                });
            });
        });
        auto peer = std::make_unique<Testing::RawTLSPeer>(acceptor->local_endpoint(), clientIdentity);
        auto result = accepted.pop();
        Testing::runOn(serverQueue, [&] { acceptor.reset(); });
        EXPECT_TRUE(result && result->link);
        server = keep(result ? result->link : nullptr);
        if (server) {
            // Allows bodies up to maxClientMessageBody and answers each message with a pong of the
            // same stream and body. Output therefore grows with input, and a peer that doesn't
            // read makes the answers pile up in the link.
            reader = Reader::make(
                server, [](const Header&) { return maxClientMessageBody; },
                [link = server](const Header& header, Bytes body) {
                    link->send(frame(MessageType::pong, header.stream, false, body));
                },
                [](const Reader::End&) {});
            Testing::runOn(serverQueue, [reader = reader] { reader->start(); });
        }
        return peer;
    }

    // Runs before the base fixture's destructor, so the reader is stopped on its queue before the
    // links are closed. The reader is null if the connection failed.
    ~TCPLinkBacklog() override {
        if (reader) {
            Testing::runOn(serverQueue, [reader = reader] { reader->stop(); });
        }
    }

    std::shared_ptr<Reader> reader;
};

// A mebibyte holds about 47,000 answers of 22 bytes, while all 400000 would take 8.8 million
// bytes. The limit of half the attempts thus lies far above the expected stop and still well below
// a link without a bound.
TEST_F(TCPLinkBacklog, KeyUpdatesFromAPeerThatNeverReadsAreHeldBackByTCP) {
    auto peer = connectEchoingPeer();
    ASSERT_TRUE(server);
    // Each answer is a 22-byte record; without a bound the link takes every update and queues its
    // answer. With it, the peer is stopped after about a mebibyte of answers.
    constexpr std::size_t attempts = 400000;
    const std::size_t sent = peer->sendKeyUpdates(attempts, 2s);
    EXPECT_LT(sent, attempts / 2);
}

// Checks the bound from both sides, in bytes: of 160 pings with the largest body allowed, more
// than 4 and fewer than 40 may be taken. The lower limit catches a link that stops reading as soon
// as a few answers are unsent.
TEST_F(TCPLinkBacklog, LargePingsFromAPeerThatNeverReadsAreHeldBackByTCP) {
    auto peer = connectEchoingPeer();
    ASSERT_TRUE(server);
    const Bytes ping = frame(MessageType::ping, 0, false, pattern(maxClientMessageBody));
    constexpr std::size_t attempts = 160;
    const std::size_t sent = peer->sendRepeatedly(ping, attempts, 2s);
    EXPECT_LT(sent, attempts / 4 * ping.size())
        << "the link went on reading with " << sent / ping.size() << " pongs queued";
    EXPECT_GT(sent, 4 * ping.size()) << "the link reads while its output is moderate";
}

// Here the peer closes in good order after 516 of the frame's 1016 bytes. TLS ends properly, so
// the reader reports closed without an error, and the cut frame shows only in that no message is
// delivered.
TEST_F(TCPLinkFault, PeerClosingMidFrameEndsTheReaderClosed) {
    TestListener listener(serverQueue, serverTLS());
    auto [client, server] = connectedPair(listener);
    ASSERT_TRUE(client && server);
    MessageSink sink(clientQueue, client);

    Bytes half = frame(MessageType::windows, 0, false, pattern(1000));
    half.resize(16 + 500);
    server->send(half);
    server->close();

    auto end = sink.ends->pop();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, Reader::End::Kind::closed);
    EXPECT_FALSE(end->error) << end->error.message();
    EXPECT_FALSE(sink.messages->pop(0ms));
}

}  // namespace
}  // namespace Pravio
