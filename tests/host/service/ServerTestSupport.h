/*
 * Runs a real server inside a test while standing in for its portal and its host. ServerRig gives
 * the server a network queue and a main queue, and turns its callbacks into mailboxes that the
 * test thread pops. Portal calls end up in a PortalRecord, which the rig, the portal and the
 * factory share, so a test can inspect them from outside the server. A test constructs a rig,
 * calls listen, and only then uses the endpoint or dials in. Destruction shuts the server down and
 * drains both queues before releasing it.
 */
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/service/ClientSession.h"
#include "host/service/Server.h"
#include "host/service/SessionTestSupport.h"
#include "support/LinkHarness.h"

namespace Pravio::Testing {

// What the server did with its portal.
struct PortalRecord {
    std::mutex mutex;
    int made = 0;
    std::vector<std::string> calls;  // "start <port>", "stop"
    bool wantedStandardPorts = false;
    std::string selfID;
    // The server's own handler for a new browser link; a test calls it on the network queue to
    // play the portal's part.
    std::function<void(std::shared_ptr<ByteLink>)> openSession;

    // Returns a copy, so the caller compares the calls without holding the lock.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

class RecordingPortal final : public ServerPortal {
public:
    explicit RecordingPortal(std::shared_ptr<PortalRecord> record) : record_(std::move(record)) {}
    void start(std::uint16_t port) override {
        std::lock_guard lock(record_->mutex);
        record_->calls.push_back("start " + std::to_string(port));
    }
    void stop() override {
        std::lock_guard lock(record_->mutex);
        record_->calls.push_back("stop");
    }
    // Zero means not listening, so the server has no public origin to offer with this portal.
    std::uint16_t port() const override { return 0; }
    std::string publicOrigin(std::string_view host) const override { return "https://" + std::string(host); }

private:
    std::shared_ptr<PortalRecord> record_;
};

inline bool insideTestNamespace() {
    const char* value = std::getenv("PRAVIO_TESTENV");
    return value && std::string(value) == "inside";
}

// A server on real queues: "pravio.net" for the network and a second thread as the main queue.
// Every session it makes is admitted by the recording host on the main queue, as the host
// controller does.
struct ServerRig {
    struct Options {
        std::string name = "Test Host";
        bool advertise = false;
        bool web = true;
        std::optional<asio::ip::address> address = asio::ip::make_address("127.0.0.1");
        // A small value lets a test reach the connection limits with few sockets: 64 gives 8
        // handshaking and 24 open.
        std::optional<std::uint64_t> descriptorLimit;
    };

    std::shared_ptr<SerialQueue> net = std::make_shared<SerialQueue>("pravio.net");
    std::shared_ptr<SerialQueue> main = std::make_shared<SerialQueue>("main");
    Identity identity = makeHostIdentity();
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<PortalRecord> portal = std::make_shared<PortalRecord>();
    std::shared_ptr<Mailbox<std::string>> states = std::make_shared<Mailbox<std::string>>();
    std::shared_ptr<Mailbox<std::shared_ptr<ClientSession>>> sessions =
        std::make_shared<Mailbox<std::shared_ptr<ClientSession>>>();
    std::mutex keptMutex;
    // Keeps each session alive until the destructor closes it, even if no test pops it from the
    // mailbox.
    std::vector<std::shared_ptr<ClientSession>> kept;
    std::shared_ptr<Server> server;

    ServerRig() : ServerRig(Options{}) {}
    explicit ServerRig(Options options, std::optional<Identity> shared = std::nullopt) {
        // Must come before the settings are filled in, since they copy the identity.
        if (shared) {
            identity = *shared;
        }
        Server::Settings settings;
        settings.queue = net;
        settings.main = main;
        settings.identity = identity;
        settings.name = options.name;
        settings.advertise = options.advertise;
        settings.web = options.web;
        settings.address = options.address;
        settings.descriptorLimit = options.descriptorLimit;
        settings.onState = [states = states](const std::string& state) { states->push(state); };
        // Captures the rig itself, so the rig has to outlive the server's callbacks.
        settings.onSession = [this](std::shared_ptr<ClientSession> session) {
            {
                std::lock_guard lock(keptMutex);
                kept.push_back(session);
            }
            main->post([host = host, session, sessions = sessions] {
                // The host is set before the push, so a session popped by a test already has one.
                session->setHost(host);
                sessions->push(session);
            });
        };
        settings.makePortal = [record = portal](ServerPortal::Settings portalSettings) {
            std::lock_guard lock(record->mutex);
            ++record->made;
            record->wantedStandardPorts = portalSettings.wantedStandardPorts;
            record->selfID = portalSettings.selfID;
            record->openSession = portalSettings.openSession;
            return std::make_unique<RecordingPortal>(record);
        };
        server = Server::make(std::move(settings));
    }

    ~ServerRig() {
        server->shutdown();
        std::vector<std::shared_ptr<ClientSession>> sessionsLeft;
        {
            std::lock_guard lock(keptMutex);
            // Swapping the list out lets the sessions close without the lock held.
            sessionsLeft.swap(kept);
        }
        for (auto& session : sessionsLeft) {
            session->close();
        }
        // Lets the links finish closing on their queue before it stops.
        runOn(*net, [] {});
        // Gives completions still on their way time to reach the queue; the next empty task then
        // waits behind them.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        runOn(*net, [] {});
        runOn(*main, [] {});
        {
            std::lock_guard lock(portal->mutex);
            portal->openSession = nullptr;
        }
        server.reset();
    }

    // Listens and waits for the outcome; the state text.
    std::string listen(std::uint16_t port) {
        server->listen(port);
        // Takes one state only; a later one, as after a listener failure, stays for the test to
        // pop.
        return states->pop(std::chrono::seconds(10)).value_or("no state");
    }
    asio::ip::tcp::endpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), server->port()}; }
};

// A port that was free a moment ago.
inline std::uint16_t freePort() {
    asio::io_context context;
    // Port 0 lets the kernel choose, and the acceptor's destruction on return releases the port
    // for the caller.
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

}  // namespace Pravio::Testing
