#include "host/service/ClientSession.h"

#include <limits>

#include "host/service/SessionHost.h"
#include "host/stream/StreamPipeline.h"

namespace Pravio {

std::shared_ptr<ClientSession> ClientSession::make(boost::asio::ip::tcp::socket connection,
                                                   std::shared_ptr<TLSContext> tls, Environment environment,
                                                   Identity identity) {
    auto session =
        std::make_shared<ClientSession>(Passkey{}, std::move(environment), std::move(identity), true);
    session->connection_.emplace(std::move(connection));
    session->tls_ = std::move(tls);
    return session;
}

std::shared_ptr<ClientSession> ClientSession::make(std::shared_ptr<ByteLink> link, Environment environment,
                                                   Identity identity) {
    auto session =
        std::make_shared<ClientSession>(Passkey{}, std::move(environment), std::move(identity), false);
    session->link_ = std::move(link);
    return session;
}

ClientSession::ClientSession(Passkey, Environment environment, Identity identity, bool native)
    : id{},
      nonce{},
      identity(std::move(identity)),
      born(environment.queue->now()),
      environment_(std::move(environment)),
      native_(native),
      lastHeard_(born),
      rttMin_(std::numeric_limits<double>::infinity()) {}

ClientSession::~ClientSession() = default;

void ClientSession::start() {}
void ClientSession::farewell(const std::string&, const std::optional<std::string>&) {}
void ClientSession::close() {}
void ClientSession::send(Bytes message) {
    send(std::move(message), std::nullopt);
}
void ClientSession::send(Bytes, std::optional<std::uint64_t>) {}
void ClientSession::sendProbe() {}
bool ClientSession::mayProceed(std::uint16_t, std::int64_t, std::function<void()>) {
    return true;
}
std::optional<std::int64_t> ClientSession::suggestedBitrate() {
    return std::nullopt;
}
std::int64_t ClientSession::bytesInFlight() {
    std::lock_guard lock(sendLock_);
    return bytesInFlight_;
}
void ClientSession::setHost(std::weak_ptr<SessionHost> host) {
    host_ = std::move(host);
}
void ClientSession::setHello(Greeting greeting) {
    hello_ = std::move(greeting);
    greeted_.store(true);
}
void ClientSession::setPaired(bool paired) {
    pairedMirror_.store(paired);
    paired_ = paired;
}
std::string ClientSession::description() const {
    std::lock_guard lock(linkLock_);
    return link_ ? link_->description() : std::string();
}
std::shared_ptr<ByteLink> ClientSession::link() const {
    std::lock_guard lock(linkLock_);
    return link_;
}
ClientSession::SendState ClientSession::sendState() {
    return {};
}

}  // namespace Pravio
