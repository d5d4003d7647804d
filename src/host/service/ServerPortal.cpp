/*
 * Builds the web portal that Server runs beside its native listener, translating the listener's
 * settings and callbacks into the portal's own and forwarding later calls to it through a thin
 * wrapper.
 */
#include "host/service/ServerPortal.h"

#include "web/HostDirectory.h"
#include "web/WebPortal.h"

namespace Pravio {
namespace {

// The listener's view of the web portal: the portal and its directory of other hosts, made
// together on the listener's queue.
class WebServerPortal final : public ServerPortal {
public:
    explicit WebServerPortal(std::shared_ptr<WebPortal> portal) : portal_(std::move(portal)) {}
    // Server's shutdown calls stop() and then destroys this object, so on that path the portal is
    // stopped twice and has to accept the repeat.
    ~WebServerPortal() override { portal_->stop(); }

    void start(std::uint16_t port) override { portal_->start(port); }
    void stop() override { portal_->stop(); }
    std::uint16_t port() const override { return portal_->port(); }
    std::string publicOrigin(std::string_view host) const override { return portal_->publicOrigin(host); }

private:
    std::shared_ptr<WebPortal> portal_;
};

}  // namespace

std::unique_ptr<ServerPortal> ServerPortal::makeWeb(Settings settings) {
    WebPortal::Settings web;
    web.queue = settings.queue;
    web.identity = settings.identity;
    web.name = std::move(settings.name);
    web.platform = std::move(settings.platform);
    // The queue is copied, not moved, because the portal and its directory both need it.
    web.directory = std::make_shared<HostDirectory>(settings.queue, std::move(settings.selfID));
    web.wantedStandardPorts = settings.wantedStandardPorts;
    web.places = std::move(settings.places);
    // Calling an empty std::function would throw, so without a callback the link is just let go.
    web.openSession = [open = std::move(settings.openSession)](std::shared_ptr<WebSocketLink> link) {
        if (open) {
            open(std::move(link));
        }
    };
    // The port is dropped here; Server::webPort() reads it from the portal instead.
    web.onReady = [ready = std::move(settings.onReady)](std::uint16_t) {
        if (ready) {
            ready();
        }
    };
    return std::make_unique<WebServerPortal>(WebPortal::make(std::move(web)));
}

}  // namespace Pravio
