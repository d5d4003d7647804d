#include "viewing/Redial.h"

#include "shared/base/QueueCheck.h"
#include "shared/net/ServiceResolver.h"

namespace Pravio {

Redial::Redial(Found found, Executor& main) : found_(std::move(found)), main_(main) {}

Redial::~Redial() = default;

void Redial::locate(const Newest& newest, Dial dial) {
    PRAVIO_DCHECK_ON(main_);
    stopLocating();
    if (found_.endpoint.kind != Endpoint::Kind::service) {
        dial(found_.endpoint);
        return;
    }
    if (auto seen = newest ? newest(found_.key) : std::nullopt;
        seen && seen->endpoint.kind == Endpoint::Kind::service) {
        found_.endpoint = seen->endpoint;
        found_.peerToPeer = seen->peerToPeer;
        dial(found_.endpoint);
        return;
    }
    const Endpoint& service = found_.endpoint;
    resolver_ = std::make_unique<ServiceResolver>(
        ServiceResolver::Query{service.name, service.type, service.domain, service.interfaceName}, main_,
        // The resolver is ours and never outlives this object; its answer comes on the main queue.
        [this, dial = std::move(dial)](std::optional<ServiceBrowser::Result> result) {
            if (result) {
                found_.endpoint.host = result->endpoint().address().to_string();
                found_.endpoint.port = result->port;
            }
            // Freed after the call: the resolver's own task is running.
            auto done = std::move(resolver_);
            main_.post([done = std::shared_ptr<ServiceResolver>(std::move(done))] {});
            dial(found_.endpoint);
        });
}

void Redial::stopLocating() {
    PRAVIO_DCHECK_ON(main_);
    resolver_.reset();
}

bool Redial::keepTrying(Executor::Clock::time_point now) {
    PRAVIO_DCHECK_ON(main_);
    if (!until_) {
        until_ = now + period;
    }
    return now < *until_;
}

void Redial::schedule(std::function<void()> tick) {
    PRAVIO_DCHECK_ON(main_);
    tick_.cancel();
    tick_ = main_.postAfter(pause, std::move(tick));
}

void Redial::stop() {
    PRAVIO_DCHECK_ON(main_);
    until_.reset();
    tick_.cancel();
    tick_ = {};
    stopLocating();
}

}  // namespace Pravio
