#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "host/service/ServerPortal.h"
#include "shared/base/Executor.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/Identity.h"
#include "shared/net/ConnectionPlaces.h"
#include "shared/net/SourceShares.h"
#include "shared/net/TLSContext.h"
#include "shared/wire/Protocol.h"

namespace Pravio {

class ClientSession;
class ConnectionLog;
class ServiceAdvertiser;

// The host's network entry point: one TLS listener for native clients, advertised over mDNS, that
// turns every accepted connection into a ClientSession for its owner; it also creates and starts
// the web portal, whose browser sessions it hands on the same way. A new Server is made each time
// mirroring is switched on.
//
// Threads: listen, its fallback and shutdown all run on `queue` (callable from any thread); so do
// the acceptor, new connections, every session, the portal and both callbacks.
class Server : public std::enable_shared_from_this<Server> {
public:
    using OnSession = std::function<void(std::shared_ptr<ClientSession> session)>;
    // "ready" (after port() is set) or "Can't listen: <error>".
    using OnState = std::function<void(const std::string& state)>;

    struct Settings {
        std::shared_ptr<SerialQueue> queue;  // "pravio.net"
        std::shared_ptr<Executor> main;      // where sessions report to their host
        Identity identity;
        std::string name;
        bool advertise = true;
        std::string platform{platformWord};
        bool web = true;
        OnSession onSession;
        OnState onState;
        // The portal listens now (webPort() and publicOrigin() have their values).
        std::function<void()> onPortalReady;
        ServerPortal::Make makePortal = &ServerPortal::makeWeb;
        // Where the listener binds; none means every address (IPv6 and IPv4).
        std::optional<boost::asio::ip::address> address;
        // The descriptors the process may open, which size the limits below; none: the soft limit
        // the process has when the server is made.
        std::optional<std::uint64_t> descriptorLimit;
    };

    // What connections may hold of the process's descriptors, so that a flood of them never takes
    // the ones the rest of the process needs (capture, the interface, X, files, the log): native
    // connections still in their handshake, beyond which a new one closes one of them, and the
    // sockets of every kind of connection together (native, the portal's, browser links), at which
    // both ports stop accepting until one is closed.
    struct Limits {
        std::size_t handshaking = 0;
        std::size_t open = 0;
    };
    static Limits limitsFor(std::uint64_t descriptors);

    static std::shared_ptr<Server> make(Settings settings);
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // 0 means any free port. Runs on the queue.
    void listen(std::uint16_t port);
    // Cancels the listener and its advertisement, stops and drops the portal; sessions are left to
    // their owner. Runs on the queue; from another thread it is posted there and returns at once
    // (a server made next on the same queue binds after it). The caller keeps the queue alive.
    void shutdown();
    // The same, returning once the acceptor is closed, so a server on another queue can bind the
    // same port: never on the main queue.
    void shutdownAndWait();

    // The port actually bound; 0 until the listener is ready. Any thread.
    std::uint16_t port() const { return port_.load(); }
    // The portal's HTTPS port, 0 while there is no portal or it does not listen yet. Any thread.
    std::uint16_t webPort() const;
    // The web port for a requested listener port: 47821 for 47820, otherwise port + 100 (mod 65536),
    // any for any.
    static std::uint16_t webPortFor(std::uint16_t requested);
    // The portal's address for browsers that reach this computer at `host`; none while there is no
    // portal or it does not listen yet. Any thread.
    std::optional<std::string> publicOrigin(std::string_view host) const;

    const std::shared_ptr<SerialQueue> queue;
    const Identity identity;
    const std::string name;
    const bool advertise;
    const std::string platform;
    const bool web;
    const Limits limits;
    // Any thread: the sockets of connections open now, of every kind.
    std::size_t connectionsOpen() const { return places_->held(); }
    // Queue only: native connections in their handshake, and the sources they come from.
    std::size_t handshakesWaiting() const;
    std::size_t handshakeSources() const;

private:
    struct Passkey {};
    struct Listener;

public:
    Server(Passkey, Settings settings);

private:
    void listenOnQueue(std::uint16_t requested);
    void accept(const std::shared_ptr<Listener>& listener);
    void acceptLater(const std::shared_ptr<Listener>& listener);
    void openNative(boost::asio::ip::tcp::socket socket);
    void handshakeEnded(std::uint64_t number, bool through);
    void acceptWhenFree(const std::shared_ptr<Listener>& listener);
    void listenerFailed(const std::shared_ptr<Listener>& listener, std::error_code error);
    void startPortal(std::uint16_t requested);
    void openSession(std::shared_ptr<ByteLink> link);
    void shutdownOnQueue();
    void state(const std::string& text);

    std::shared_ptr<Executor> main_;
    OnSession onSession_;
    OnState onState_;
    std::function<void()> onPortalReady_;
    ServerPortal::Make makePortal_;
    std::optional<boost::asio::ip::address> address_;
    std::shared_ptr<TLSContext> tls_;
    // Shared by every session this server makes, native or from the portal.
    const std::shared_ptr<ConnectionLog> connectionLog_;
    // Shared with the portal.
    const std::shared_ptr<ConnectionPlaces> places_;

    // Queue only.
    std::shared_ptr<Listener> listener_;
    // Native connections in their handshake, shared out by source: a flood from other addresses,
    // however many, can't push out a slow device that was there first.
    SourceShares shares_;
    std::map<std::uint64_t, std::weak_ptr<ClientSession>> handshaking_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    // Written on the queue; held while the portal is made, replaced or read from elsewhere.
    mutable std::mutex portalLock_;
    std::unique_ptr<ServerPortal> portal_;
    bool portalMade_ = false;

    std::atomic<std::uint16_t> port_{0};
};

}  // namespace Pravio
