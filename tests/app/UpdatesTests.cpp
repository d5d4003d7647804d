/*
 * Runs update checks against real TLS servers on the loopback interface and compares the state
 * each check ends in, the date and outcome it stores, and the requests that crossed the wire. The
 * fixture makes one certificate the check is told to accept and one it is not, and builds settings
 * around a Defaults store and a clock that moves only when a test moves it. One server gives a
 * canned response or stalls, another keeps sending after its first bytes, and both plug their own
 * serve function into a LoopbackSite. The servers live on the test's own thread, so they answer
 * only while a test waits in runUntil.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Updates.h"
#include "shared/base/Defaults.h"
#include "support/ScratchDirectory.h"
#include "support/app/TestApplication.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Kind = Updates::Kind;

// A certificate for 127.0.0.1 and its key, made by openssl for this run only.
struct Certificate {
    QSslCertificate certificate;
    QSslKey key;

    // Needs the openssl program on the PATH. The name keeps two pairs in the same folder apart.
    // Failures are reported with EXPECT because ASSERT can't be used in a function that returns a
    // value.
    static Certificate make(const std::filesystem::path& folder, const std::string& name) {
        const auto key = folder / (name + ".key");
        const auto cert = folder / (name + ".pem");
        // The subjectAltName is needed because the client connects to an IP address, which has to
        // match an IP entry in the certificate. With -nodes the key is written without a
        // passphrase, so it can be read back as it is. The quotes keep a folder with a space in
        // its path in one piece.
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
            " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
            " -keyout '" +
            key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        QFile keyFile(QString::fromStdString(key.string()));
        QFile certFile(QString::fromStdString(cert.string()));
        EXPECT_TRUE(keyFile.open(QIODevice::ReadOnly));
        EXPECT_TRUE(certFile.open(QIODevice::ReadOnly));
        // QSslKey has to be told the algorithm, and Ec matches the "-newkey ec" above.
        return {QSslCertificate(certFile.readAll(), QSsl::Pem),
                QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem)};
    }
};

// A loopback HTTPS listener that hands each connection to its server, and where the manifest
// would be on it.
class LoopbackSite {
public:
    // The certificate and key are in place before the server listens, so the first connection
    // already finds them.
    LoopbackSite(const Certificate& identity, std::function<void(QSslSocket*)> serve) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(identity.certificate);
        tls.setPrivateKey(identity.key);
        server_.setSslConfiguration(tls);
        // QSslServer queues a connection once its TLS handshake is done, so serve receives sockets
        // that are already encrypted, and a client that rejects the certificate never reaches it.
        // The sockets are QSslSockets that QSslServer made itself, which is what makes the cast
        // below valid. The loop empties the queue in case several connections are waiting.
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_,
                         [this, serve = std::move(serve)] {
                             while (auto* socket = server_.nextPendingConnection()) {
                                 serve(static_cast<QSslSocket*>(socket));
                             }
                         });
        // Port 0 lets the system pick a free one, so test runs don't collide. The address is known
        // only after this call, which is why manifestURL() asks the server for its port.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    }

    QUrl manifestURL() const {
        return QUrl(QString("https://127.0.0.1:%1/downloads/pravio-linux.json").arg(server_.serverPort()));
    }

private:
    QSslServer server_;
};

// A loopback HTTPS server that answers every request with the response set for it (or nothing at
// all while it stalls) and keeps the request heads it saw.
class ManifestServer {
public:
    explicit ManifestServer(const Certificate& identity)
        : site_(identity, [this](QSslSocket* s) { serve(s); }) {}

    QUrl manifestURL() const { return site_.manifestURL(); }

    std::optional<std::string> response;  // none: stall
    // Holds only heads that arrived whole, in order. A connection that fails in the handshake
    // leaves nothing here, and the tests use that as proof that no request was sent.
    std::vector<std::string> requests;

private:
    // The head may arrive in several reads, so it is gathered in a string that the handler shares
    // between its calls and acted on once the blank line is in. Without a response the socket
    // simply stays open, and only the client's own timeout ends the check.
    void serve(QSslSocket* socket) {
        auto head = std::make_shared<std::string>();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, head] {
            head->append(socket->readAll().toStdString());
            if (head->find("\r\n\r\n") == std::string::npos) {
                return;
            }
            requests.push_back(*head);
            head->clear();
            if (response) {
                socket->write(response->data(), static_cast<qint64>(response->size()));
                // The close waits until the bytes just written have gone out, so the client gets
                // the whole response first.
                socket->disconnectFromHost();
            }
        });
    }

    // Declared last so that it is destroyed first: the listener and its sockets are gone before
    // the response and requests that their handler uses.
    LoopbackSite site_;
};

// A loopback HTTPS server that answers with a head and then goes on without end: flooding as fast
// as the client takes it, or trickling a few bytes at a time.
class HostileServer {
public:
    // In a flood, repeat must not be empty, since more() keeps appending it until the piece is
    // large enough. start may be empty.
    struct Behaviour {
        std::string start;   // sent once the request is in
        std::string repeat;  // then sent again and again
        bool trickle = false;
    };

    HostileServer(const Certificate& identity, Behaviour behaviour)
        : behaviour_(std::move(behaviour)), site_(identity, [this](QSslSocket* s) { serve(s); }) {}

    QUrl manifestURL() const { return site_.manifestURL(); }

private:
    void serve(QSslSocket* socket) {
        auto head = std::make_shared<std::string>();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, head] {
            // Unlike in ManifestServer the head is never cleared, so a complete head also marks
            // the request as answered. Later bytes are read and dropped; otherwise each of them
            // would start another timer or another flood on the same socket.
            if (head->find("\r\n\r\n") != std::string::npos) {
                socket->readAll();
                return;
            }
            head->append(socket->readAll().toStdString());
            if (head->find("\r\n\r\n") == std::string::npos) {
                return;
            }
            socket->write(behaviour_.start.data(), static_cast<qint64>(behaviour_.start.size()));
            if (behaviour_.trickle) {
                auto* timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket, [this, socket] { more(socket); });
                // At ten pieces a second the client keeps seeing progress: about 15 pieces fit
                // into a 1500 ms deadline. A limit on silence alone would therefore never end such
                // a check; it takes one on the whole exchange. The timer belongs to the socket and
                // goes with it.
                timer->start(100);
            } else {
                // The flood feeds itself: whenever encrypted bytes leave, the buffer is topped up
                // if less than 256 KiB is waiting. The limit keeps the test's own memory bounded
                // when the client reads slowly.
                QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, [this, socket] {
                    if (socket->bytesToWrite() < 256 * 1024) {
                        more(socket);
                    }
                });
                // The first piece has to be sent by hand. With an empty start nothing has been
                // written yet, so encryptedBytesWritten would never fire and the flood would not
                // begin.
                more(socket);
            }
        });
    }

    void more(QSslSocket* socket) {
        // The client hangs up when it gives up, and the timer or a late write signal can still
        // call in after that.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            return;
        }
        std::string piece = behaviour_.repeat;
        // A flood sends pieces of at least 64 KiB made of whole repeats, so a header line or chunk
        // is never cut: a 25-byte repeat goes out 2622 times, as 65,550 bytes. A trickle sends the
        // repeat just once.
        while (!behaviour_.trickle && piece.size() < 64 * 1024) {
            piece += behaviour_.repeat;
        }
        socket->write(piece.data(), static_cast<qint64>(piece.size()));
    }

    Behaviour behaviour_;
    LoopbackSite site_;
};

// Content-Length is taken from the body, so a padded body is still a well-formed response and can
// be refused only for its size. Each extra header must bring its own "\r\n", because the next
// header follows directly.
std::string http(int status, const std::string& body, const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Type: application/json\r\n" +
           extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

class UpdatesTest : public ::testing::Test {
protected:
    // The application comes first because Qt's sockets and timers need its event loop. Both
    // certificates are made the same way; what sets them apart is that settings() passes on just
    // the trusted one.
    void SetUp() override {
        Testing::ensureApplication();
        trusted_ = Certificate::make(scratch_.path(), "trusted");
        untrusted_ = Certificate::make(scratch_.path(), "untrusted");
        defaults_ = std::make_shared<Defaults>(scratch_.path() / "defaults.json");
    }

    // Build 7 is the installed build that the manifests' 6, 7 and 8 are measured against. The
    // clock reads now_ at each call, so a test can move the time after the settings were made. The
    // timeout is short because the stalled and trickling cases wait it out in full.
    Updates::Settings settings(const QUrl& url) {
        Updates::Settings settings;
        settings.defaults = defaults_;
        settings.manifestURL = url;
        settings.build = 7;
        settings.version = "1.3";
        settings.clock = [this] { return now_; };
        settings.timeout = 1500ms;
        settings.extraAuthorities = {trusted_.certificate};
        return settings;
    }

    // Runs one check to its end.
    Updates::State check(Updates& updates) {
        updates.checkNow();
        // This relies on checkNow() having entered the checking state before it returns; otherwise
        // the wait would end at once on the state from before. The result is returned even after a
        // timeout, so the caller's comparison fails as well.
        EXPECT_TRUE(Testing::runUntil([&] { return updates.state().kind != Kind::checking; }));
        return updates.state();
    }

    Testing::ScratchDirectory scratch_;
    Certificate trusted_;
    Certificate untrusted_;
    std::shared_ptr<Defaults> defaults_;
    // A fixed start instead of the real time, so that dates can be compared for equality.
    Updates::Date now_ = Updates::Date(std::chrono::seconds(1'800'000'000));
};

TEST_F(UpdatesTest, ChecksTheManifestOverHTTPSAndComparesOnlyTheBuild) {
    ManifestServer server(trusted_);
    ManifestServer stranger(untrusted_);
    // A plain listener that never accepts anything. It is there to notice a client that follows
    // the redirect or uses the http address.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    const std::string plainURL = "http://127.0.0.1:" + std::to_string(plain.serverPort()) + "/m.json";
    // JSON allows white space after the value, so adding spaces to this manifest changes its size
    // and nothing else. That lets the cases on either side of the cap differ only in length.
    const std::string padded = R"({"version":"1.4","build":8,"url":"https://pravio.example/d"})";

    const Updates::Release newer{"1.4", 8, "https://pravio.example/d", "Fixes"};
    const Updates::State available{Kind::available, newer};
    const Updates::State upToDate{Kind::upToDate, std::nullopt};
    const Updates::State failed{Kind::failed, std::nullopt};
    const Updates::State withoutNotes{Kind::available,
                                      Updates::Release{"1.4", 8, "https://pravio.example/d", std::nullopt}};
    // The two flags come last and default to false, so most cases leave them out. The expected
    // state is compared whole, which means a failed check must carry no release, and neither must
    // one that is up to date.
    const struct {
        const char* name;
        std::optional<std::string> response;
        Updates::State expected;
        bool untrustedServer = false;
        bool plainAddress = false;
    } cases[] = {
        {"build equal", http(200, R"({"version":"1.3","build":7,"url":"https://pravio.example/d"})"),
         upToDate},
        {"one higher",
         http(200, R"({"version":"1.4","build":8,"url":"https://pravio.example/d","notes":"Fixes"})"),
         available},
        {"one lower", http(200, R"({"version":"1.2","build":6,"url":"https://pravio.example/d"})"), upToDate},
        {"version strings are not compared", http(200, R"({"version":"9.9","build":7,"url":"x"})"), upToDate},
        {"404 with a valid body",
         http(404, R"({"version":"1.4","build":8,"url":"https://pravio.example/d"})"), failed},
        {"build as a string", http(200, R"({"version":"1.4","build":"8","url":"https://pravio.example/d"})"),
         failed},
        {"build as 5.0", http(200, R"({"version":"1.4","build":8.0,"url":"https://pravio.example/d"})"),
         failed},
        {"no notes", http(200, R"({"version":"1.4","build":8,"url":"https://pravio.example/d","extra":[1]})"),
         Updates::State{Kind::available,
                        Updates::Release{"1.4", 8, "https://pravio.example/d", std::nullopt}}},
        {"a missing url", http(200, R"({"version":"1.4","build":8})"), failed},
        {"not JSON", http(200, "<html>"), failed},
        {"a body just under the cap", http(200, padded + std::string(60 * 1024, ' ')), withoutNotes},
        {"a body over the cap", http(200, padded + std::string(70 * 1024, ' ')), failed},
        {"a head just under its 16 KiB cap",
         http(200, padded, "X-Filler: " + std::string(15 * 1024, 'a') + "\r\n"), withoutNotes},
        {"a head over its cap", http(200, padded, "X-Filler: " + std::string(17 * 1024, 'a') + "\r\n"),
         failed},
        {"a redirect to http", http(302, "", "Location: " + plainURL + "\r\n"), failed},
        {"an untrusted certificate", http(200, R"({"version":"1.4","build":8,"url":"u"})"), failed, true},
        {"a stalled server", std::nullopt, failed},
        {"a manifest address that is not https", http(200, padded), failed, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManifestServer& target = c.untrustedServer ? stranger : server;
        target.response = c.response;
        target.requests.clear();
        // All cases share one Defaults, so the time moves on before each. A date equal to now_ can
        // then come only from this case's check and not from the one before. Failed checks have to
        // store it too.
        now_ += 1h;
        Updates updates(
            settings(c.plainAddress ? QUrl(QString::fromStdString(plainURL)) : target.manifestURL()));
        EXPECT_EQ(check(updates), c.expected);
        EXPECT_EQ(updates.lastChecked(), now_);
        EXPECT_EQ(defaults_->date("updates.lastChecked"), now_);
        // The https server must not have been asked in place of the plain address; the plain
        // listener itself is looked at after the loop.
        if (c.plainAddress) {
            EXPECT_TRUE(target.requests.empty());
            continue;
        }
        if (c.untrustedServer) {
            EXPECT_TRUE(target.requests.empty()) << "a request crossed an unchecked connection";
            continue;
        }
        // Exactly one, for the failures as well: neither a stall nor a 404 makes the check ask
        // again.
        ASSERT_EQ(target.requests.size(), 1u);
        EXPECT_NE(target.requests[0].find("GET /downloads/pravio-linux.json HTTP/1.1\r\n"),
                  std::string::npos);
        EXPECT_NE(target.requests[0].find("\r\nUser-Agent: Pravio/1.3\r\n"), std::string::npos)
            << target.requests[0];
    }
    // An accepted connection would leave this queue, but nothing here accepts any, so a single one
    // from any case would still show.
    EXPECT_FALSE(plain.hasPendingConnections()) << "plain http was asked";
}

TEST_F(UpdatesTest, AServerThatNeverFinishesCannotHoldTheCheckOrGrowIt) {
    // Its 1000 characters match the chunk size "3e8" below, which is 1000 in hexadecimal. The
    // chunked stream is therefore valid and can be refused only for its length.
    const std::string filler(1000, 'a');
    const struct {
        const char* name;
        HostileServer::Behaviour behaviour;
        std::chrono::milliseconds deadline;  // far off for a flood: only the caps can end those
    } cases[] = {
        {"endless headers", {"HTTP/1.1 200 OK\r\n", "X-Filler: " + filler + "\r\n"}, 10min},
        {"one endless header line", {"HTTP/1.1 200 OK\r\nX-Filler: ", filler}, 10min},
        {"an endless chunked body",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "3e8\r\n" + filler + "\r\n"},
         10min},
        {"an endless body without a length", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", filler}, 10min},
        {"a body trickled a byte at a time",
         {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{", " ", true},
         1500ms},
        {"headers trickled a line at a time", {"HTTP/1.1 200 OK\r\n", "X-Filler: a\r\n", true}, 1500ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server(trusted_, c.behaviour);
        Updates::Settings options = settings(server.manifestURL());
        // The body trickled a byte every 100 ms would need close to 10,000 seconds to reach its
        // 100,000 bytes, so there the 1500 ms deadline has to do the work.
        options.timeout = c.deadline;
        Updates updates(std::move(options));
        EXPECT_EQ(check(updates).kind, Kind::failed);
        EXPECT_EQ(updates.lastChecked(), now_);
        // A later check is not skipped.
        updates.checkNow();
        // The state is read before the event loop runs again, so this shows that the failed check
        // left nothing behind that would make the next one a no-op.
        EXPECT_EQ(updates.state().kind, Kind::checking);
        // The second check meets the same server and has to come to an end as well.
        EXPECT_TRUE(Testing::runUntil([&] { return updates.state().kind != Kind::checking; }));
    }
}

// The outcome of the last check outlives the run: after a failure the next run knows the check
// at that date failed (its settings say so, not "Checked ... ago"), after a success that it did not.
TEST_F(UpdatesTest, AFailedCheckIsStillAFailureInTheNextRun) {
    ManifestServer server(trusted_);
    // The success stands between failures on purpose: the stored failure has to be cleared by it
    // and then set again by the last case.
    const struct {
        const char* name;
        std::optional<std::string> response;
        bool failed;
    } cases[] = {
        {"a 404", http(404, ""), true},
        {"a stalled server", std::nullopt, true},
        {"a manifest", http(200, R"({"version":"1.3","build":7,"url":"https://pravio.example/d"})"), false},
        {"a 404 again", http(404, ""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.response = c.response;
        now_ += 1h;
        {
            // The block ends this Updates before the next one is made, so the next can know the
            // outcome only from the shared Defaults.
            Updates updates(settings(server.manifestURL()));
            check(updates);
            EXPECT_EQ(updates.lastCheckFailed(), c.failed);
        }
        Updates next(settings(server.manifestURL()));
        // Only the date and the failure carry over. The state itself starts afresh, with no check
        // under way and no result shown.
        EXPECT_EQ(next.state().kind, Kind::idle);
        EXPECT_EQ(next.lastChecked(), now_);
        EXPECT_EQ(next.lastCheckFailed(), c.failed);
    }
    // The last case left a failure stored. Taking away just the date shows that a failure without
    // a date counts for nothing.
    defaults_->remove("updates.lastChecked");
    EXPECT_FALSE(Updates(settings(server.manifestURL())).lastCheckFailed()) << "no date, no failure";
}

// Interim answers ("100 Continue") are bytes of the response like any other: one before the
// manifest is passed over, but they count toward the response's cap, so a server that sends them
// without end is cut off at once rather than at the deadline.
TEST_F(UpdatesTest, ContinueAnswersCountTowardTheResponsesCap) {
    const std::string manifest = R"({"version":"1.4","build":8,"url":"https://pravio.example/d"})";
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string interims;
    // Ends with 410 answers of 25 bytes, 10,250 bytes in all.
    while (interims.size() < 10 * 1024) {
        interims += interim;
    }
    // In the second case neither part is too large alone: a body padded with 60 KiB and a head
    // with 15 KiB of filler both pass in the manifest test. Here 10,250 bytes of interim answers
    // and a body of 59,452 come to about 68 KiB, and only counting them together makes the check
    // fail.
    const struct {
        const char* name;
        std::string response;
        Kind expected;
    } answered[] = {
        {"one interim answer, then the manifest", interim + http(200, manifest), Kind::available},
        {"interim answers that leave the body no room",
         interims + http(200, manifest + std::string(58 * 1024, ' ')), Kind::failed},
    };
    for (const auto& c : answered) {
        SCOPED_TRACE(c.name);
        ManifestServer server(trusted_);
        server.response = c.response;
        Updates updates(settings(server.manifestURL()));
        EXPECT_EQ(check(updates).kind, c.expected);
    }

    SCOPED_TRACE("interim answers without end");
    // The start is empty, so the client sees nothing but interim answers and never gets a final
    // status line.
    HostileServer endless(trusted_, {"", interim});
    Updates::Settings options = settings(endless.manifestURL());
    options.timeout = 10min;  // only the cap can end it
    Updates updates(std::move(options));
    EXPECT_EQ(check(updates).kind, Kind::failed);
}

TEST_F(UpdatesTest, TwoQuickPressesMakeOneRequest) {
    ManifestServer server(trusted_);
    server.response = http(200, R"({"version":"1.4","build":8,"url":"https://pravio.example/d"})");
    Updates updates(settings(server.manifestURL()));
    int changes = 0;
    // Added before the first press, so the change to checking is counted too.
    updates.addObserver([&] { ++changes; });
    updates.checkNow();
    // The first check is still under way, because the event loop hasn't run since. This press must
    // start no request and tell the observers nothing.
    updates.checkNow();
    ASSERT_TRUE(Testing::runUntil([&] { return updates.state().kind != Kind::checking; }));
    EXPECT_EQ(updates.state().kind, Kind::available);
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(changes, 2);  // checking, then the outcome
}

TEST_F(UpdatesTest, IsDueADayAfterTheLastCheck) {
    ManifestServer server(trusted_);
    server.response = http(200, R"({"version":"1.3","build":7,"url":"https://pravio.example/d"})");
    const struct {
        const char* name;
        // Subtracted from now_, so a negative value puts the last check in the future: -3600 s is
        // an hour ahead. Such a date counts as recent and not as overdue.
        std::optional<std::chrono::seconds> lastCheckedAgo;  // none: never checked
        bool due;
    } cases[] = {
        {"never checked", std::nullopt, true},
        {"86,399 s ago", 86399s, false},
        {"86,400 s ago", 86400s, true},
        {"an hour in the future", -3600s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The date is written straight into the store, as an earlier run would have left it,
        // before the Updates that reads it is made.
        if (c.lastCheckedAgo) {
            defaults_->setDate("updates.lastChecked", now_ - *c.lastCheckedAgo);
        } else {
            defaults_->remove("updates.lastChecked");
        }
        server.requests.clear();
        Updates updates(settings(server.manifestURL()));
        updates.checkIfDue();
        // A check that is due has started by the time checkIfDue() returns, so the state tells at
        // once whether it was skipped. A day is reached at exactly 86,400 s; one second less is
        // not enough.
        EXPECT_EQ(updates.state().kind, c.due ? Kind::checking : Kind::idle);
        if (c.due) {
            ASSERT_TRUE(Testing::runUntil([&] { return updates.state().kind != Kind::checking; }));
            EXPECT_EQ(updates.state().kind, Kind::upToDate);
            EXPECT_EQ(server.requests.size(), 1u);
        }
    }
}

TEST(UpdatesRelease, OpensOnlyWebAddressesWithAHost) {
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://pravio.example/download/1.4", true},
        {"http://pravio.example/download", true},
        {"file:///etc/passwd", false},
        {"pravio-helper://run?x=1", false},
        {"", false},
        {"https://", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::vector<QUrl> opened;
        // The opener is passed in, so no browser starts. It reports success each time, which means
        // a false result can come only from openDownload() refusing the address, and then the
        // opener must not have been called at all.
        const bool accepted =
            Updates::openDownload(Updates::Release{"1.4", 8, c.url, std::nullopt}, [&](const QUrl& url) {
                opened.push_back(url);
                return true;
            });
        EXPECT_EQ(accepted, c.opens);
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u);
    }
}

// The text has to be a number from end to end: "12a" gives 0 and not 12, and a leading space is
// refused too. A value past the 64-bit range also gives 0 and is not clamped, as the last two rows
// show, one apart.
TEST(UpdatesRelease, TheBuildSettingReadsAsASignedDecimalOrZero) {
    const struct {
        const char* text;
        std::int64_t build;
    } cases[] = {
        {"42", 42},
        {"+5", 5},
        {"-3", -3},
        {"", 0},
        {"+", 0},
        {"4.2", 0},
        {"12a", 0},
        {" 1", 0},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Updates::parseBuild(c.text), c.build) << c.text;
    }
    // The same path that LoopbackSite serves and the manifest test looks for in the request line.
    EXPECT_EQ(Updates::standardManifestURL().path(), "/downloads/pravio-linux.json");
    EXPECT_EQ(Updates::standardManifestURL().scheme(), "https");
}

}  // namespace
}  // namespace Pravio
