#include "host/service/Server.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <chrono>
#include <future>

#include "host/service/ClientSession.h"
#include "host/service/ConnectionLog.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"
#include "shared/identity/HostID.h"
#include "shared/net/ServiceAdvertiser.h"
#include "shared/net/TCPLink.h"

namespace Pravio {
namespace {

using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// The listener gives up on a shutdown from another thread after this long rather than hang its
// caller; the queue is then stuck anyway.
constexpr auto shutdownWait = 5s;
// After running out of descriptors or memory, accepting pauses this long instead of spinning.
constexpr auto acceptPause = 100ms;

// Errors of one connection (or of a passing shortage), not of the listening socket.
bool isPassing(const boost::system::error_code& error) {
    namespace e = boost::asio::error;
    return error == e::connection_aborted || error == e::connection_reset || error == e::no_descriptors ||
           error == e::no_buffer_space || error == e::no_memory || error == e::network_down ||
           error == e::network_unreachable || error == e::host_unreachable ||
           error == boost::system::errc::protocol_error ||
           error == boost::system::errc::too_many_files_open_in_system ||
           error == boost::system::errc::operation_would_block || error == boost::system::errc::interrupted;
}

std::uint64_t softDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1024;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

// An eighth of the descriptors for native handshakes, but no more than 256: enough for a device's
// handshake to finish while a flood's newer connections arrive. Three eighths for the sockets of
// all connections together, so that with the process's own descriptors (X, files, the log, the
// interface) the host keeps within half of them.
Server::Limits Server::limitsFor(std::uint64_t descriptors) {
    return Limits{
        .handshaking = static_cast<std::size_t>(std::clamp<std::uint64_t>(descriptors / 8, 8, 256)),
        .open = static_cast<std::size_t>(std::max<std::uint64_t>(descriptors / 8 * 3, 16)),
    };
}

struct Server::Listener {
    std::optional<tcp::acceptor> acceptor;
    std::uint16_t requested = 0;
};

std::shared_ptr<Server> Server::make(Settings settings) {
    return std::make_shared<Server>(Passkey{}, std::move(settings));
}

Server::Server(Passkey, Settings settings)
    : queue(std::move(settings.queue)),
      identity(std::move(settings.identity)),
      name(std::move(settings.name)),
      advertise(settings.advertise),
      platform(std::move(settings.platform)),
      web(settings.web),
      limits(limitsFor(settings.descriptorLimit.value_or(softDescriptorLimit()))),
      main_(std::move(settings.main)),
      onSession_(std::move(settings.onSession)),
      onState_(std::move(settings.onState)),
      onPortalReady_(std::move(settings.onPortalReady)),
      makePortal_(std::move(settings.makePortal)),
      address_(settings.address),
      tls_(TCPLink::tlsOptions(identity.tls, std::nullopt, true, {})),
      connectionLog_(std::make_shared<ConnectionLog>()),
      places_(ConnectionPlaces::make(limits.open)) {}

Server::~Server() {
    // Asio objects belong to the queue: whatever is still open is closed and dropped there.
    if (listener_ || advertiser_ || portal_) {
        queue->post([listener = std::move(listener_), advertiser = std::move(advertiser_),
                     portal = std::shared_ptr<ServerPortal>(std::move(portal_))]() mutable {
            if (listener && listener->acceptor) {
                boost::system::error_code ignored;
                listener->acceptor->close(ignored);
            }
            if (portal) {
                portal->stop();
            }
            listener.reset();
            advertiser.reset();
            portal.reset();
        });
    }
}

std::uint16_t Server::webPortFor(std::uint16_t requested) {
    if (requested == 0) {
        return 0;
    }
    if (requested == defaultPort) {
        return defaultWebPort;
    }
    return static_cast<std::uint16_t>(requested + 100);
}

void Server::listen(std::uint16_t port) {
    queue->post([weak = weak_from_this(), port] {
        if (auto self = weak.lock()) {
            self->listenOnQueue(port);
        }
    });
}

void Server::listenOnQueue(std::uint16_t requested) {
    PRAVIO_DCHECK_ON(*queue);
    // The previous acceptor goes before a new one binds.
    if (listener_) {
        boost::system::error_code ignored;
        listener_->acceptor->close(ignored);
        listener_.reset();
    }
    advertiser_.reset();

    std::error_code error;
    std::optional<tcp::acceptor> acceptor;
    if (!tls_) {
        error = std::make_error_code(std::errc::invalid_argument);
    } else if (address_) {
        acceptor = TCPLink::listen(*queue, tcp::endpoint(*address_, requested), error);
    } else {
        // Every address, IPv4 included, through one dual-stack socket; IPv4 alone where there is
        // no IPv6.
        acceptor = TCPLink::listen(*queue, tcp::endpoint(tcp::v6(), requested), error);
        if (!acceptor && error == std::make_error_code(std::errc::address_family_not_supported)) {
            acceptor = TCPLink::listen(*queue, tcp::endpoint(tcp::v4(), requested), error);
        }
    }
    if (!acceptor) {
        log("Listener on port " + std::to_string(requested) + " failed (" + error.message() +
            "); trying any port.");
        if (requested != 0) {
            listenOnQueue(0);
        } else {
            state("Can\u2019t listen: " + error.message());
        }
        return;
    }

    auto listener = std::make_shared<Listener>();
    listener->acceptor.emplace(std::move(*acceptor));
    listener->requested = requested;
    boost::system::error_code ignored;
    const std::uint16_t bound = listener->acceptor->local_endpoint(ignored).port();

    if (advertise) {
        advertiser_ = std::make_shared<ServiceAdvertiser>(
            ServiceAdvertiser::Service{name,
                                       std::string(serviceType),
                                       bound,
                                       {{"v", std::to_string(protocolVersion)},
                                        {"id", hostID(identity.fingerprint)},
                                        {"os", platform}}});
    }
    listener_ = listener;
    accept(listener);
    // Ready as soon as the socket listens; reported from the queue, after this call, as a state
    // change would be.
    queue->post([weak = weak_from_this(), weakListener = std::weak_ptr<Listener>(listener), bound] {
        auto self = weak.lock();
        auto current = weakListener.lock();
        if (!self || !current || current != self->listener_) {
            return;
        }
        self->port_.store(bound);
        log("Listening on port " + std::to_string(bound) + " as \"" + escapedForLog(self->name) +
            "\" (host ID " + hostID(self->identity.fingerprint) + ")");
        self->state("ready");
    });

    if (web && !portalMade_) {
        startPortal(requested);
    }
}

void Server::accept(const std::shared_ptr<Listener>& listener) {
    listener->acceptor->async_accept(
        [weak = weak_from_this(), weakListener = std::weak_ptr<Listener>(listener)](
            const boost::system::error_code& error, tcp::socket socket) {
            auto self = weak.lock();
            auto current = weakListener.lock();
            if (!self || !current || current != self->listener_ ||
                error == boost::asio::error::operation_aborted) {
                return;
            }
            if (!error) {
                self->openNative(std::move(socket));
                self->acceptWhenFree(current);
                return;
            }
            if (isPassing(error)) {
                self->acceptLater(current);
                return;
            }
            self->listenerFailed(current, error);
        });
}

// Accepting goes on once a socket of any connection has closed; the kernel keeps the rest waiting.
void Server::acceptWhenFree(const std::shared_ptr<Listener>& listener) {
    if (!places_->full()) {
        accept(listener);
        return;
    }
    places_->whenFree([weak = weak_from_this(), weakListener = std::weak_ptr<Listener>(listener)] {
        if (auto self = weak.lock()) {
            self->queue->post([weak, weakListener] {
                auto self = weak.lock();
                auto current = weakListener.lock();
                if (self && current && current == self->listener_) {
                    self->acceptWhenFree(current);
                }
            });
        }
    });
}

void Server::acceptLater(const std::shared_ptr<Listener>& listener) {
    queue->postAfter(acceptPause,
                     [weak = weak_from_this(), weakListener = std::weak_ptr<Listener>(listener)] {
                         auto self = weak.lock();
                         auto current = weakListener.lock();
                         if (self && current && current == self->listener_) {
                             self->accept(current);
                         }
                     });
}

// A new connection beyond the handshake limit closes one still in its handshake at once (perhaps
// itself), so its descriptor is free again before the next accept.
void Server::openNative(tcp::socket socket) {
    PRAVIO_DCHECK_ON(*queue);
    boost::system::error_code error;
    const auto remote = socket.remote_endpoint(error);
    const std::uint64_t number =
        shares_.add(error ? std::string() : SourceShares::sourceOf(remote.address()));
    while (shares_.size() > limits.handshaking) {
        const std::uint64_t ending = *shares_.toEnd();
        shares_.remove(ending);
        if (ending == number) {
            // Never admitted, so nothing else knows of it.
            socket.close(error);
            return;
        }
        const auto found = handshaking_.find(ending);
        const auto evicted = found->second.lock();
        handshaking_.erase(found);
        if (evicted) {
            evicted->close();
        }
    }
    auto session = ClientSession::make(std::move(socket), tls_, {queue, main_, connectionLog_}, identity);
    handshaking_.emplace(number, session);
    const std::weak_ptr<Server> weak = weak_from_this();
    session->setListenerHooks({
        .handshakeEnded =
            [weak, number](bool through) {
                if (auto self = weak.lock()) {
                    self->handshakeEnded(number, through);
                }
            },
        .place = places_->take(),
    });
    if (onSession_) {
        onSession_(session);
    }
    session->start();
}

void Server::handshakeEnded(std::uint64_t number, bool through) {
    PRAVIO_DCHECK_ON(*queue);
    shares_.remove(number, through);
    handshaking_.erase(number);
}

std::size_t Server::handshakesWaiting() const {
    PRAVIO_DCHECK_ON(*queue);
    return handshaking_.size();
}

std::size_t Server::handshakeSources() const {
    PRAVIO_DCHECK_ON(*queue);
    return shares_.sources();
}

void Server::listenerFailed(const std::shared_ptr<Listener>& listener, std::error_code error) {
    log("Listener failed: " + error.message());
    boost::system::error_code ignored;
    listener->acceptor->close(ignored);
    listener_.reset();
    advertiser_.reset();
    port_.store(0);
    if (listener->requested != 0) {
        listenOnQueue(0);
    } else {
        state("Can\u2019t listen: " + error.message());
    }
}

void Server::startPortal(std::uint16_t requested) {
    PRAVIO_DCHECK_ON(*queue);
    portalMade_ = true;
    if (!makePortal_) {
        return;
    }
    auto portal = makePortal_(ServerPortal::Settings{
        queue, identity, name, platform, hostID(identity.fingerprint), requested == defaultPort,
        [weak = weak_from_this()](std::shared_ptr<ByteLink> link) {
            if (auto self = weak.lock()) {
                self->openSession(std::move(link));
            }
        },
        [weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && self->onPortalReady_) {
                self->onPortalReady_();
            }
        },
        places_});
    if (!portal) {
        return;
    }
    ServerPortal* started = portal.get();
    {
        std::lock_guard lock(portalLock_);
        portal_ = std::move(portal);
    }
    started->start(webPortFor(requested));
}

std::uint16_t Server::webPort() const {
    std::lock_guard lock(portalLock_);
    return portal_ ? portal_->port() : 0;
}

std::optional<std::string> Server::publicOrigin(std::string_view host) const {
    std::lock_guard lock(portalLock_);
    if (!portal_ || portal_->port() == 0) {
        return std::nullopt;
    }
    return portal_->publicOrigin(host);
}

void Server::openSession(std::shared_ptr<ByteLink> link) {
    PRAVIO_DCHECK_ON(*queue);
    auto session = ClientSession::make(std::move(link), {queue, main_, connectionLog_}, identity);
    if (onSession_) {
        onSession_(session);
    }
    session->start();
}

void Server::shutdown() {
    if (queue->isCurrent()) {
        shutdownOnQueue();
        return;
    }
    queue->post([self = shared_from_this()]() mutable {
        self->shutdownOnQueue();
        // Let go on the main queue: the last reference must not go on the server's own queue.
        if (const auto main = self->main_) {
            main->post([self = std::move(self)] {});
        }
    });
}

void Server::shutdownAndWait() {
    PRAVIO_BLOCKING_CALL("waiting for the listener to stop");
    if (queue->isCurrent()) {
        shutdownOnQueue();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    queue->post([self = shared_from_this(), done]() mutable {
        self->shutdownOnQueue();
        // The caller may drop its reference as soon as it is told: ours must not be the last one,
        // or the queue would be destroyed on its own thread.
        self.reset();
        done->set_value();
    });
    finished.wait_for(shutdownWait);
}

void Server::shutdownOnQueue() {
    PRAVIO_DCHECK_ON(*queue);
    if (listener_) {
        boost::system::error_code ignored;
        listener_->acceptor->close(ignored);
        listener_.reset();
    }
    advertiser_.reset();
    std::unique_ptr<ServerPortal> portal;
    {
        std::lock_guard lock(portalLock_);
        portal = std::move(portal_);
    }
    if (portal) {
        portal->stop();
    }
}

void Server::state(const std::string& text) {
    if (onState_) {
        onState_(text);
    }
}

}  // namespace Pravio
