/*
 * Checks the link's handshake rules and its data transfer against the openssl command-line tool,
 * in both directions. For the dialing side, startServer runs s_server and reads the port from its
 * output, and the test dials that endpoint; for the accepting side, a TestListener waits while
 * s_client connects. The tests then compare the link's error, the peer's fingerprint and the
 * tool's printed text with what the rules demand. Links that come up are put in the fixture's
 * list, and its destructor closes them and then deletes the key files the tool was given.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "shared/base/SerialQueue.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/SPKI.h"
#include "shared/net/TCPLink.h"
#include "shared/net/TLSError.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Protocol.h"
#include "support/LinkHarness.h"
#include "support/TestIdentity.h"
#include "support/ToolProcess.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::Mailbox;
using Testing::MessageSink;
using Testing::TestKey;
using Testing::ToolProcess;
using tcp = asio::ip::tcp;

// Our dialer and our listener against the command-line TLS tool, which speaks TLS without any of
// our rules unless told to.
struct TCPLinkForeign : ::testing::Test {
    // Declared first and so destroyed last: the links, declared at the end, are released while the
    // queue still exists.
    SerialQueue queue{"test.link"};
    // Process id and test name together keep apart the key files of tests that run at the same
    // time or one after another. This must stand above the PEM members, whose initialisers run in
    // order of declaration and use it.
    std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                      ("pravio-tls-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TLSIdentity ours = Testing::makeTestIdentity();
    Testing::PEMFiles p256 = Testing::writePEM(Testing::makeTestIdentity(), directory, "p256");
    Testing::PEMFiles second = Testing::writePEM(Testing::makeTestIdentity(), directory, "second");
    Testing::PEMFiles rsa = Testing::writePEM(Testing::makeTestIdentity(TestKey::rsa), directory, "rsa");
    std::vector<std::shared_ptr<TCPLink>> links;

    ~TCPLinkForeign() override {
        for (auto& link : links) {
            link->close();
        }
        // Also removes session.pem, which the resumption test has the tool write here.
        std::filesystem::remove_all(directory);
    }

    struct Server {
        std::unique_ptr<ToolProcess> tool;
        tcp::endpoint endpoint;
    };

    // Starts the tool as a server of one connection and waits until it listens. It binds a port of
    // its own choosing, so no test running alongside can take the port first.
    // lineBuffered makes the tool's own reports (printed through stdio) visible as they happen.
    Server startServer(std::vector<std::string> options, bool lineBuffered = false) {
        // Port 0 leaves the choice to the system, so the real number has to be read back from the
        // output. -Verify makes the server demand a client certificate; without it our side would
        // not be asked for one.
        std::vector<std::string> arguments{"openssl",  "s_server", "-accept", "127.0.0.1:0",
                                           "-naccept", "1",        "-Verify", "1"};
        if (lineBuffered) {
            arguments.insert(arguments.begin(), {"stdbuf", "-oL"});
        }
        arguments.insert(arguments.end(), options.begin(), options.end());
        Server server{std::make_unique<ToolProcess>(arguments), {}};
        constexpr std::string_view listening = "ACCEPT 127.0.0.1:";
        EXPECT_TRUE(server.tool->waitForOutput(listening, 5s)) << server.tool->output();
        // The wait above is satisfied by the prefix alone, and the digits may still be on their
        // way. The port is read only once a newline follows it, so half a number can't pass for a
        // whole one. 250 tries 20 ms apart give this about five seconds.
        for (int attempt = 0; attempt < 250; ++attempt) {
            const std::string text = server.tool->output();
            const auto at = text.find(listening);
            const auto end = at == std::string::npos ? at : text.find('\n', at);
            if (end != std::string::npos) {
                const auto port = static_cast<std::uint16_t>(
                    std::stoi(text.substr(at + listening.size(), end - at - listening.size())));
                server.endpoint = tcp::endpoint(asio::ip::make_address("127.0.0.1"), port);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // An ASSERT can't be used in a function that returns a value, so after a failure the
        // server is still handed back, with port 0.
        EXPECT_NE(server.endpoint.port(), 0) << server.tool->output();
        return server;
    }
};

// Gives the fingerprint a link should report for a certificate file, computed from the file and
// not from the handshake under test. The path must name a readable certificate whose key has a
// fingerprint, since the result is dereferenced directly; the RSA file is not for this. The public
// key is borrowed from the certificate, which frees it.
Fingerprint fingerprintOfPEM(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
    X509Handle certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    return *SPKI::fingerprint(X509_get0_pubkey(certificate.get()));
}

// Each case starts a server of its own, as the tool quits after one connection. The cases that
// connect come first, then refusals over the pin, the key type, the TLS version and the protocol
// name.
TEST_F(TCPLinkForeign, DialerRefusesWhatBreaksOurRules) {
    const Fingerprint serverKey = fingerprintOfPEM(p256.certificate);
    Fingerprint otherKey = serverKey;
    otherKey[0] ^= 1;
    // anyFailure is for cases where the tool may end the handshake itself, so the exact error on
    // our side isn't fixed.
    enum class Expect { connects, refusedByPin, unusableKey, protocol, anyFailure };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::optional<Fingerprint> pin;
        Expect expect;
    };
    const std::vector<std::string> good{"-tls1_3", "-alpn", "pravio/2"};
    auto with = [&](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"right pin", with(good, {"-cert", p256.certificate, "-key", p256.key}), serverKey, Expect::connects},
        {"no pin", with(good, {"-cert", p256.certificate, "-key", p256.key}), std::nullopt, Expect::connects},
        {"wrong pin", with(good, {"-cert", p256.certificate, "-key", p256.key}), otherKey,
         Expect::refusedByPin},
        {"RSA certificate", with(good, {"-cert", rsa.certificate, "-key", rsa.key}), std::nullopt,
         Expect::unusableKey},
        {"TLS 1.2 only",
         {"-tls1_2", "-alpn", "pravio/2", "-cert", p256.certificate, "-key", p256.key},
         std::nullopt,
         Expect::anyFailure},
        {"no protocol",
         {"-tls1_3", "-cert", p256.certificate, "-key", p256.key},
         std::nullopt,
         Expect::protocol},
        // The tool answers an offer it can't take with a fatal alert of its own.
        {"other protocol",
         {"-tls1_3", "-alpn", "other/1", "-cert", p256.certificate, "-key", p256.key},
         std::nullopt,
         Expect::anyFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [server, endpoint] = startServer(c.options);
        // The handler shares ownership of the mailbox, so it stays valid for as long as the TLS
        // options hold the handler.
        auto seen = std::make_shared<Mailbox<std::optional<Fingerprint>>>();
        auto tls = TCPLink::tlsOptions(ours, c.pin, false, [seen](const auto& print) { seen->push(print); });
        auto dialed = Testing::dialAndWait(queue, endpoint, tls, 5s);
        switch (c.expect) {
            case Expect::connects: {
                ASSERT_TRUE(dialed.link) << dialed.error.message() << "\n" << server->output();
                links.push_back(dialed.link);
                EXPECT_EQ(dialed.link->peerFingerprint(), serverKey);
                // Bytes flow both ways, and the tool saw our certificate.
                server->write("from the tool\n");
                Mailbox<Bytes> got;
                dialed.link->receive(1, 100,
                                     [&](Bytes data, bool, std::error_code) { got.push(std::move(data)); });
                auto data = got.pop();
                ASSERT_TRUE(data);
                EXPECT_EQ(asText(*data), "from the tool\n");
                dialed.link->send(Bytes{'o', 'u', 'r', 's', '\n'});
                EXPECT_TRUE(server->waitForOutput("ours", 5s)) << server->output();
                EXPECT_NE(server->output().find("CN = pravio test"), std::string::npos) << server->output();
                break;
            }
            case Expect::refusedByPin:
                EXPECT_EQ(dialed.error, TLSError::peerKeyRefused) << dialed.error.message();
                // The outer optional is the mailbox's, the inner one the peer's fingerprint.
                // Equality needs both: a report came, and it names the key the server really has,
                // even though the pin then turned it down.
                EXPECT_EQ(seen->pop(), std::optional<std::optional<Fingerprint>>(serverKey));
                break;
            case Expect::unusableKey:
                EXPECT_EQ(dialed.error, TLSError::peerKeyUnusable) << dialed.error.message();
                break;
            case Expect::protocol:
                EXPECT_EQ(dialed.error, TLSError::protocolMismatch) << dialed.error.message();
                break;
            case Expect::anyFailure:
                EXPECT_FALSE(dialed.link);
                EXPECT_TRUE(dialed.error);
                // These cases set no pin, so an error that blames a refused key would name the
                // wrong cause.
                EXPECT_NE(dialed.error, TLSError::peerKeyRefused);
                break;
        }
        if (c.expect != Expect::connects) {
            EXPECT_FALSE(dialed.link);
        }
    }
}

// The fingerprint our side sees tells which certificate was served, and so whether the name was
// sent: without it, the key of the first certificate would be reported. Whether a link comes up is
// not checked.
TEST_F(TCPLinkForeign, DialerSendsTheServerName) {
    // The tool switches to its second certificate only for a client that names "pravio".
    auto [server, endpoint] = startServer({"-tls1_3", "-alpn", "pravio/2", "-cert", p256.certificate, "-key",
                                           p256.key, "-servername", std::string(tlsServerName), "-cert2",
                                           second.certificate, "-key2", second.key});
    auto seen = std::make_shared<Mailbox<std::optional<Fingerprint>>>();
    auto tls =
        TCPLink::tlsOptions(ours, std::nullopt, false, [seen](const auto& print) { seen->push(print); });
    auto dialed = Testing::dialAndWait(queue, endpoint, tls, 5s);
    if (dialed.link) {
        links.push_back(dialed.link);
    }
    EXPECT_EQ(seen->pop(), std::optional<std::optional<Fingerprint>>(fingerprintOfPEM(second.certificate)));
}

// One listener serves the whole table, so a case that follows a refusal also shows that refusing
// one client leaves the listener ready for the next.
TEST_F(TCPLinkForeign, ListenerRefusesWhatBreaksOurRules) {
    enum class Expect { accepted, unusableKey, protocol, anyFailure };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Expect expect;
    };
    const Case cases[] = {
        {"our rules",
         {"-tls1_3", "-alpn", "pravio/2", "-cert", p256.certificate, "-key", p256.key},
         Expect::accepted},
        {"RSA certificate",
         {"-tls1_3", "-alpn", "pravio/2", "-cert", rsa.certificate, "-key", rsa.key},
         Expect::unusableKey},
        {"no certificate", {"-tls1_3", "-alpn", "pravio/2"}, Expect::anyFailure},
        {"TLS 1.2 only",
         {"-tls1_2", "-alpn", "pravio/2", "-cert", p256.certificate, "-key", p256.key},
         Expect::anyFailure},
        {"no protocol", {"-tls1_3", "-cert", p256.certificate, "-key", p256.key}, Expect::protocol},
        {"other protocol",
         {"-tls1_3", "-alpn", "other/1", "-cert", p256.certificate, "-key", p256.key},
         Expect::anyFailure},
    };
    Testing::TestListener listener(queue, TCPLink::tlsOptions(ours, std::nullopt, true, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{
            "openssl",     "s_client",
            "-connect",    "127.0.0.1:" + std::to_string(listener.endpoint().port()),
            "-servername", std::string(tlsServerName)};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ToolProcess client(arguments);
        auto accepted = listener.next();
        ASSERT_TRUE(accepted) << client.output();
        // Stored before the checks, so the destructor closes the link even when an ASSERT below
        // leaves the test early.
        if (accepted->link) {
            links.push_back(accepted->link);
        }
        switch (c.expect) {
            case Expect::accepted: {
                ASSERT_TRUE(accepted->link) << accepted->error.message() << "\n" << client.output();
                EXPECT_EQ(accepted->link->peerFingerprint(), fingerprintOfPEM(p256.certificate));
                client.write("from the tool\n");
                Mailbox<Bytes> got;
                // 14 as both minimum and maximum asks for the whole line, its newline included,
                // however the bytes are split on the way.
                accepted->link->receive(
                    14, 14, [&](Bytes data, bool, std::error_code) { got.push(std::move(data)); });
                auto data = got.pop();
                ASSERT_TRUE(data);
                EXPECT_EQ(asText(*data), "from the tool\n");
                accepted->link->send(Bytes{'o', 'u', 'r', 's', '\n'});
                EXPECT_TRUE(client.waitForOutput("ours", 5s)) << client.output();
                break;
            }
            case Expect::unusableKey:
                EXPECT_EQ(accepted->error, TLSError::peerKeyUnusable) << accepted->error.message();
                break;
            // A client that offers no protocol name gives TLS itself nothing to object to, so our
            // side has to notice the missing name.
            case Expect::protocol:
                EXPECT_EQ(accepted->error, TLSError::protocolMismatch) << accepted->error.message();
                break;
            case Expect::anyFailure:
                EXPECT_TRUE(accepted->error);
                break;
        }
        if (c.expect != Expect::accepted) {
            EXPECT_FALSE(accepted->link);
            // The refused client is not left hanging: the connection ends and the tool quits.
            EXPECT_TRUE(client.waitForExit(5s)) << client.output();
        }
    }
}

// No session outlives its connection: a client that saved what the first handshake gave it and
// offers it again still gets a full handshake, so every connection proves both keys afresh.
TEST_F(TCPLinkForeign, ListenerNeverResumesASession) {
    Testing::TestListener listener(queue, TCPLink::tlsOptions(ours, std::nullopt, true, {}));
    const std::string session = (directory / "session.pem").string();
    // Runs the tool once, with -sess_out to save a session or -sess_in to offer the saved one, and
    // returns what it printed. The exit is awaited first, so that the output and the saved file
    // are complete when the caller looks at them.
    auto connect = [&](const std::string& sessionOption) {
        std::vector<std::string> arguments{
            "openssl",        "s_client",
            "-connect",       "127.0.0.1:" + std::to_string(listener.endpoint().port()),
            "-servername",    std::string(tlsServerName),
            "-tls1_3",        "-alpn",
            "pravio/2",       "-cert",
            p256.certificate, "-key",
            p256.key,         sessionOption,
            session};
        ToolProcess client(arguments);
        auto accepted = listener.next();
        EXPECT_TRUE(accepted && accepted->link) << client.output();
        if (accepted && accepted->link) {
            links.push_back(accepted->link);
            // Data after the handshake, so the tool reads (and would keep) any ticket sent before it.
            accepted->link->send(Bytes{'o', 'u', 'r', 's', '\n'});
            EXPECT_TRUE(client.waitForOutput("ours", 5s)) << client.output();
        }
        client.closeInput();
        EXPECT_TRUE(client.waitForExit(5s));
        return client.output();
    };
    const std::string first = connect("-sess_out");
    EXPECT_NE(first.find("New, TLSv1.3"), std::string::npos) << first;
    // Without a ticket the tool has no session to save and may leave no file. Then there is
    // nothing to offer, and the second run is skipped.
    if (std::filesystem::exists(session)) {
        const std::string second = connect("-sess_in");
        EXPECT_EQ(second.find("Reused,"), std::string::npos) << second;
        EXPECT_NE(second.find("New, TLSv1.3"), std::string::npos) << second;
    }
}

// A peer may renew its keys at any time and ask us to renew ours; data keeps flowing both ways.
TEST_F(TCPLinkForeign, KeyUpdateFromThePeerKeepsDataFlowing) {
    auto [server, endpoint] =
        startServer({"-tls1_3", "-alpn", "pravio/2", "-cert", p256.certificate, "-key", p256.key}, true);
    auto dialed =
        Testing::dialAndWait(queue, endpoint, TCPLink::tlsOptions(ours, std::nullopt, false, {}), 5s);
    ASSERT_TRUE(dialed.link) << dialed.error.message() << "\n" << server->output();
    links.push_back(dialed.link);

    // The tool's command for a key update that asks the peer to update too.
    server->write("K\n");
    // This report, visible in time because the server was started line buffered, says the tool has
    // sent its update. Waiting for it puts the next line under the new keys; written earlier, it
    // might still go out under the old ones.
    ASSERT_TRUE(server->waitForOutput("SSL_do_handshake -> 1", 5s)) << server->output();
    server->write("after the update\n");
    Mailbox<Bytes> got;
    dialed.link->receive(17, 17, [&](Bytes data, bool, std::error_code) { got.push(std::move(data)); });
    auto data = got.pop();
    ASSERT_TRUE(data);
    EXPECT_EQ(asText(*data), "after the update\n");
    // Sent after the peer asked us to renew our keys, so the tool can read it only if both ends
    // agree on the key our side now sends under.
    dialed.link->send(Bytes{'o', 'u', 'r', 's', '\n'});
    EXPECT_TRUE(server->waitForOutput("ours", 5s)) << server->output();
}

// The tool is killed, so the TCP connection ends without a TLS goodbye. The reader must report
// closed with an error, and must not deliver the part of the frame it has as a message.
TEST_F(TCPLinkForeign, PeerVanishingMidFrameEndsTheReaderWithAnError) {
    auto [server, endpoint] =
        startServer({"-tls1_3", "-alpn", "pravio/2", "-cert", p256.certificate, "-key", p256.key});
    auto dialed =
        Testing::dialAndWait(queue, endpoint, TCPLink::tlsOptions(ours, std::nullopt, false, {}), 5s);
    ASSERT_TRUE(dialed.link) << dialed.error.message() << "\n" << server->output();
    links.push_back(dialed.link);
    MessageSink sink(queue, dialed.link);

    // A header announcing 1000 bytes and only part of the body, then the peer is gone without
    // close_notify.
    Bytes half = frame(MessageType::windows, 0, false, Bytes(1000, 'x'));
    // Leaves 316 bytes: the 16-byte header, which announces 1000, and 300 bytes of body. The
    // reader is left waiting for the other 700.
    half.resize(16 + 300);
    server->write(asText(half));
    // Gives the tool time to pass the bytes on. Killed at once, it might take them with it, and
    // the connection would end between frames instead of inside one.
    std::this_thread::sleep_for(200ms);
    server->kill();

    auto end = sink.ends->pop();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, Reader::End::Kind::closed);
    EXPECT_TRUE(end->error) << "an end without close_notify may be forged";
    // No wait is needed: the end has been reported already, and a message would have come before
    // it.
    EXPECT_FALSE(sink.messages->pop(0ms));
}

}  // namespace
}  // namespace Pravio
