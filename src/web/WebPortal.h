#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shared/base/SerialQueue.h"
#include "shared/identity/Identity.h"
#include "shared/net/ConnectionPlaces.h"
#include "shared/net/SourceShares.h"
#include "shared/net/TCPLink.h"
#include "shared/net/TLSContext.h"
#include "web/HTTPRequest.h"
#include "web/HostDirectory.h"
#include "web/WebSocketLink.h"

namespace Pravio {

// The host's HTTPS server for browsers: the browser client's three files, the JSON list of hosts
// this host sees, and the WebSocket "/link" that carries the wire protocol to a session of this
// host or, with "?to=<host ID>", through a relay to another host. Every HTTP response closes its
// connection. With `wantedStandardPorts` it also serves HTTPS on 443 and redirects plain HTTP on
// 80, where the process may bind them, and goes on silently without them otherwise.
//
// Everything runs on `queue`; start and stop may be called from any thread and hop there.
class WebPortal : public std::enable_shared_from_this<WebPortal> {
public:
    using Request = HTTPRequest;
    // Turns a browser's upgraded link into a started session. Called on the queue, right after the
    // portal logged "Web: browser session from <endpoint>"; from then on the session owns the link.
    using OpenSession = std::function<void(std::shared_ptr<WebSocketLink> link)>;

    struct Settings {
        std::shared_ptr<SerialQueue> queue;
        Identity identity;
        std::string name;
        std::string platform;
        std::shared_ptr<HostDirectory> directory;  // on the same queue, with this host's ID as its own
        bool wantedStandardPorts = false;
        OpenSession openSession;
        // On the queue, with the portal port, when the portal's listener and the port-443 one are ready.
        std::function<void(std::uint16_t port)> onReady;
        // Where to listen; none means every address, IPv6 and IPv4.
        std::optional<boost::asio::ip::address> address;
        // Shared with the native listener: every socket the portal accepts (and the duplicate a
        // connection holds in its handshake) takes a place, and accepting waits while none is
        // free. None: no bound beyond the portal's own.
        std::shared_ptr<ConnectionPlaces> places;
    };

    // A header is cut off past this many bytes without its blank line.
    static constexpr std::size_t maxHeader = 16384;
    // An HTTPS connection not switched to WebSocket by then is ended, whatever it is doing.
    static constexpr std::chrono::seconds headerDeadline{15};
    static constexpr std::chrono::seconds redirectDeadline{10};
    // HTTPS connections not yet switched to WebSocket (in their handshake or their request) held at
    // once; a new one beyond it ends one of them (by SourceShares' rule), so idle connections can't
    // take every descriptor.
    static constexpr std::size_t maxWaitingConnections = 128;
    static constexpr std::uint16_t standardPort = 443;
    static constexpr std::uint16_t redirectPort = 80;
    static constexpr std::uint16_t relayNotFound = 4404;

    static std::shared_ptr<WebPortal> make(Settings settings);
    ~WebPortal();

    WebPortal(const WebPortal&) = delete;
    WebPortal& operator=(const WebPortal&) = delete;

    // 0 means any free port. A fixed port that can't be had is replaced by any port (nothing
    // logged); when even that fails: "Web: can't listen: <error>". Also starts the directory and,
    // when wanted, the standard ports.
    void start(std::uint16_t port);
    // Closes every listener and stops the directory's browsing. Connections, WebSocket links and
    // sessions that exist go on and end by themselves; port() keeps its value.
    void stop();

    // Any thread. The portal port once ready, else 0.
    std::uint16_t port() const { return port_.load(); }
    bool standardPortReady() const { return standardPortReady_.load(); }
    // Any thread: "https://" + host, then ":" + port unless port 443 serves.
    std::string publicOrigin(std::string_view host) const;

    // On the queue: connections switched to WebSocket whose link has not closed.
    std::size_t upgradedCount() const;
    // Queue only: HTTPS connections held before their request was read.
    std::size_t waitingCount() const;
    // Queue only: the sources those come from.
    std::size_t waitingSources() const;
    // The "/api/hosts" body: this host first, then the directory's hosts by name.
    std::string hostsJSON() const;

private:
    struct Passkey {};
    struct Listener;
    struct HeaderRead;
    struct PlainConnection;

public:
    WebPortal(Passkey, Settings settings);

private:
    void startOnQueue(std::uint16_t port);
    void stopOnQueue();
    std::shared_ptr<Listener> openListener(std::uint16_t port, std::error_code& error);
    void acceptNext(const std::shared_ptr<Listener>& listener);
    void acceptWhenFree(const std::shared_ptr<Listener>& listener);
    ConnectionPlaces::Place takePlace();
    void listenerReady(const std::shared_ptr<Listener>& listener);
    void openStandardPorts();
    void acceptHTTPS(boost::asio::ip::tcp::socket socket);
    void acceptPlain(boost::asio::ip::tcp::socket socket);
    void receiveHeader(const std::shared_ptr<HeaderRead>& read);
    void endWaiting(std::uint64_t id);
    void stopWaiting(std::uint64_t id, bool through);
    void route(const std::shared_ptr<TCPLink>& connection, const std::string& text, Bytes rest);
    void respond(const std::shared_ptr<TCPLink>& connection, std::string_view status,
                 std::string_view contentType, std::string_view body);
    void upgradeLink(const std::shared_ptr<TCPLink>& connection, const Request& request, Bytes rest);
    void relay(const std::shared_ptr<WebSocketLink>& link, const std::string& hostID);
    void redirectToHTTPS(const std::shared_ptr<PlainConnection>& connection, const std::string& text);

    const std::shared_ptr<SerialQueue> queue_;
    const Identity identity_;
    const std::string name_;
    const std::string platform_;
    const std::string hostID_;
    const std::shared_ptr<HostDirectory> directory_;
    const bool wantedStandardPorts_;
    const OpenSession openSession_;
    const std::function<void(std::uint16_t)> onReady_;
    const std::optional<boost::asio::ip::address> address_;
    const std::shared_ptr<TLSContext> tls_;
    const std::shared_ptr<ConnectionPlaces> places_;

    // Queue only.
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<Listener> standardListener_;
    std::shared_ptr<Listener> redirectListener_;
    std::set<const ByteLink*> upgraded_;
    // Connections before their request, oldest first: during the handshake a duplicate of the
    // socket's descriptor (to shut it down, the link owning the socket), then the link.
    struct Waiting {
        int handshakeDescriptor = -1;
        ConnectionPlaces::Place duplicatePlace;
        std::weak_ptr<TCPLink> connection;
    };
    std::map<std::uint64_t, Waiting> waiting_;
    // The same connections by source, numbered as in `waiting_`.
    SourceShares shares_;

    std::atomic<std::uint16_t> port_{0};
    std::atomic<bool> standardPortReady_{false};
};

}  // namespace Pravio
