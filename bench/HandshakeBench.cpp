// TLS 1.3 handshakes per second accepted by the Server from a pool of loopback clients, against
// `openssl s_time -new` dialing `openssl s_server` with the same certificate, key and cipher.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/service/ClientSession.h"
#include "host/service/Server.h"
#include "host/service/SessionHost.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/Identity.h"
#include "shared/identity/P256Key.h"
#include "shared/net/TCPLink.h"

namespace {

using namespace Pravio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

// Both sides run this long: oursPerSecond sleeps for it and toolPerSecond passes it to s_time as
// -time. That option gets whole seconds through a duration_cast, so a value of 2500ms here would
// run ours for 2.5 s and the tool for 2.
constexpr auto runTime = 2s;
// Clients dialing at once; s_time dials one connection after the other.
constexpr int clientPool = 4;
constexpr const char* cipher = "TLS_AES_256_GCM_SHA384";

// The key's unique owner gives it up through release(), and the shared_ptr takes over with
// EVP_PKEY_free as its deleter, so the key is freed once, with its last user. value() throws if no
// identity could be made, which ends the bench.
Identity freshIdentity() {
    return Identity::make(std::shared_ptr<EVP_PKEY>(P256Key::generate().release(), EVP_PKEY_free)).value();
}

// Holds every session until it is gone, as the host controller does.
class KeepingHost final : public SessionHost {
public:
    // Sessions are added from the server's onSession callback and erased in sessionGone, so the
    // set is touched only under the mutex. It is keyed by pointer: keeping the same session twice
    // leaves one entry.
    void keep(std::shared_ptr<ClientSession> session) {
        std::lock_guard lock(mutex_);
        sessions_.insert(std::move(session));
    }
    // The clients close their link as soon as the handshake is done and send no messages, so the
    // handlers have nothing to do.
    void handleHello(const std::shared_ptr<ClientSession>&, const Greeting&) override {}
    void handlePair(const std::shared_ptr<ClientSession>&, const std::string&) override {}
    void handleLaunchApp(const Session&, const LaunchApp&) override {}
    void handleWindowAction(const Session&, const WindowAction&) override {}
    void handleClipboard(const Session&, const Clipboard&) override {}
    void handleOpenStream(const Session&, std::uint16_t, const OpenStream&) override {}
    void handleUpdateStream(const Session&, std::uint16_t, const UpdateStream&) override {}
    void handleCloseStream(const Session&, std::uint16_t) override {}
    void handleRequestKeyframe(const Session&, std::uint16_t) override {}
    void handleInput(const Session&, std::uint16_t, const Input&) override {}
    void sessionGone(const std::shared_ptr<ClientSession>& session) override {
        std::lock_guard lock(mutex_);
        sessions_.erase(session);
    }
    void handleForget(const std::shared_ptr<ClientSession>&) override {}

private:
    std::mutex mutex_;
    std::set<std::shared_ptr<ClientSession>> sessions_;
};

// Each of the poolSize queues runs a chain of dials, the end of one starting the next, so at most
// poolSize handshakes are under way at once. The result is the links made divided by the measured
// time: 4000 links in 2.0 s give 2000.
double oursPerSecond(const Identity& host, int poolSize) {
    auto net = std::make_shared<SerialQueue>("pravio.net");
    auto main = std::make_shared<SerialQueue>("bench.main");
    auto keeper = std::make_shared<KeepingHost>();
    std::promise<void> ready;
    Server::Settings settings;
    settings.queue = net;
    settings.main = main;
    settings.identity = host;
    settings.name = "Bench";
    settings.advertise = false;
    settings.web = false;
    settings.address = asio::ip::make_address("127.0.0.1");
    settings.onState = [&](const std::string&) { ready.set_value(); };
    // The session is stored before setHost is posted, so it already has an owner when that task
    // runs on the main queue. The keeper and queue are captured by value because the callback is
    // kept by the server's settings.
    settings.onSession = [keeper, main](std::shared_ptr<ClientSession> session) {
        keeper->keep(session);
        main->post([keeper, session] { session->setHost(keeper); });
    };
    auto server = Server::make(std::move(settings));
    server->listen(0);
    // Port 0 lets the system choose, so port() is read only after the server has reported a state.
    ready.get_future().wait();
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server->port());

    // One identity and one set of TLS options serve all dials, which keeps key generation out of
    // the timed span.
    const Identity clientIdentity = freshIdentity();
    auto tls = TCPLink::tlsOptions(clientIdentity.tls, std::nullopt, false, {});
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<SerialQueue>> queues;
    std::vector<std::shared_ptr<std::function<void()>>> dialers;
    for (int i = 0; i < poolSize; ++i) {
        queues.push_back(std::make_unique<SerialQueue>("bench.client"));
    }
    const auto start = Clock::now();
    for (auto& queue : queues) {
        auto dialNext = std::make_shared<std::function<void()>>();
        // The function refers to itself weakly. A strong pointer in its own capture would be a
        // cycle that is never freed; the dialers vector is the lasting owner.
        std::weak_ptr<std::function<void()>> weakDial = dialNext;
        *dialNext = [&, queue = queue.get(), weakDial] {
            if (stop) {
                return;
            }
            TCPLink::dial(*queue, endpoint, tls,
                          [&, weakDial](std::shared_ptr<TCPLink> link, std::error_code) {
                              // A failed dial comes without a link: it is not counted, but the
                              // chain still goes on to the next dial.
                              if (link) {
                                  ++done;
                                  link->close();
                              }
                              // Once dialers is cleared the lock yields null, and a late callback
                              // ends the chain instead of calling a destroyed function.
                              if (auto next = weakDial.lock()) {
                                  (*next)();
                              }
                          });
        };
        dialers.push_back(dialNext);
        queue->post(*dialNext);
    }
    std::this_thread::sleep_for(runTime);
    stop = true;
    // The time is measured, not taken from runTime, since sleep_for may sleep longer than asked.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long count = done.load();
    // Dials still under way use this function's locals by reference, so they get time to end
    // before the server stops. Their links no longer matter, as count is already read.
    std::this_thread::sleep_for(300ms);
    server->shutdown();
    std::this_thread::sleep_for(300ms);
    dialers.clear();
    return static_cast<double>(count) / elapsed;
}

void writePEM(const Identity& identity, const std::string& certificate, const std::string& key) {
    std::unique_ptr<FILE, int (*)(FILE*)> c(std::fopen(certificate.c_str(), "w"), std::fclose);
    PEM_write_X509(c.get(), identity.tls.certificate.get());
    std::unique_ptr<FILE, int (*)(FILE*)> k(std::fopen(key.c_str(), "w"), std::fclose);
    // Without a cipher the key is written unencrypted, so the openssl tools can load it without
    // asking for a passphrase. Both files are closed, and so flushed, on return, before the tools
    // read them.
    PEM_write_PrivateKey(k.get(), identity.privateKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
}

// Runs the command through the shell and collects its output until end of file; pclose then waits
// for it to exit. The result is empty if the pipe can't be opened.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return output;
}

// `openssl s_time -new` against `openssl s_server`, both with our kind of keys and certificates.
double toolPerSecond(const Identity& host, const std::filesystem::path& directory) {
    const Identity client = freshIdentity();
    const auto hostCert = (directory / "host.pem").string();
    const auto hostKey = (directory / "host.key").string();
    const auto clientCert = (directory / "client.pem").string();
    const auto clientKey = (directory / "client.key").string();
    writePEM(host, hostCert, hostKey);
    writePEM(client, clientCert, clientKey);
    // A free port, then the server on it.
    int port = 0;
    {
        // Binding to port 0 finds a free port; the acceptor closes at the end of the block so that
        // s_server can bind it.
        asio::io_context context;
        tcp::acceptor probe(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = probe.local_endpoint().port();
    }
    // execlp returns only on failure. The child then leaves by _exit, which skips the exit
    // handlers and stdio buffers it copied from the bench.
    const pid_t server = ::fork();
    if (server == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        const std::string accept = "127.0.0.1:" + std::to_string(port);
        ::execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
                 hostCert.c_str(), "-key", hostKey.c_str(), "-tls1_3", "-ciphersuites", cipher, "-Verify",
                 "1", "-no_ticket", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // s_server's output is discarded, so nothing tells when it listens; s_time must not dial
    // before that.
    std::this_thread::sleep_for(500ms);
    const std::string output =
        run("openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -tls1_3 -ciphersuites " +
            cipher + " -cert " + clientCert + " -key " + clientKey + " -time " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(runTime).count()) + " 2>&1");
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    // "<n> connections in <s> real seconds"
    const auto at = output.find(" real seconds");
    // For "4213 connections in 3 real seconds" the search backwards finds the line's start, sscanf
    // reads 4213 and 3, and the result is about 1404. Zero seconds or an unreadable line falls
    // through to the report below.
    if (at != std::string::npos) {
        long connections = 0;
        long secondsTaken = 0;
        const auto line = output.rfind('\n', at);
        if (std::sscanf(output.c_str() + (line == std::string::npos ? 0 : line + 1), "%ld connections in %ld",
                        &connections, &secondsTaken) == 2 &&
            secondsTaken > 0) {
            return static_cast<double>(connections) / static_cast<double>(secondsTaken);
        }
    }
    std::fprintf(stderr, "s_time said:\n%s\n", output.c_str());
    return 0;
}

}  // namespace

int main() {
    const Identity host = freshIdentity();
    const auto directory =
        std::filesystem::temp_directory_path() / ("pravio-handshake-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    // The tool goes first, so its fork happens before oursPerSecond has created any queues or a
    // server in this process.
    const double tool = toolPerSecond(host, directory);
    // One client dials one connection after the other, as s_time does, which makes this the
    // like-for-like figure.
    const double single = oursPerSecond(host, 1);
    const double ours = oursPerSecond(host, clientPool);
    std::filesystem::remove_all(directory);
    std::printf("BENCH server_handshakes_one_client %.0f per_s\n", single);
    std::printf("BENCH server_handshakes %.0f per_s\n", ours);
    std::printf("BENCH openssl_s_time_handshakes %.0f per_s\n", tool);
    // A tool run that gave no figure is 0, and the ratio is then printed as 0 instead of dividing
    // by it.
    std::printf("BENCH server_handshakes_one_client_vs_s_time %.3f ratio\n", tool > 0 ? single / tool : 0.0);
    std::printf("BENCH server_handshakes_vs_s_time %.3f ratio\n", tool > 0 ? ours / tool : 0.0);
    return 0;
}
