#include "host/service/Server.h"

#include "host/service/ClientSession.h"

namespace Pravio {

struct Server::Listener {};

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
      main_(std::move(settings.main)),
      onSession_(std::move(settings.onSession)),
      onState_(std::move(settings.onState)),
      makePortal_(std::move(settings.makePortal)),
      address_(settings.address) {}

Server::~Server() = default;

void Server::listen(std::uint16_t) {}

void Server::shutdown() {}

std::uint16_t Server::webPortFor(std::uint16_t requested) {
    if (requested == 0) {
        return 0;
    }
    if (requested == defaultPort) {
        return defaultWebPort;
    }
    return static_cast<std::uint16_t>(requested + 100);
}

}  // namespace Pravio
