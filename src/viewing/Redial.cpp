#include "viewing/Redial.h"

#include "shared/base/QueueCheck.h"

namespace Pravio {

namespace {

std::shared_ptr<void> daemonLookup(const ServiceResolver::Query& query, Executor& queue,
                                   ServiceResolver::OnResolved done) {
    return std::make_shared<ServiceResolver>(query, queue, std::move(done));
}

}  // namespace

Redial::Redial(Found found, Executor& main, Resolve resolve, std::function<void()> moved)
    : found_(std::move(found)),
      main_(main),
      resolve_(resolve ? std::move(resolve) : Resolve(daemonLookup)),
      moved_(std::move(moved)) {}

Redial::~Redial() = default;

void Redial::locate(const Newest& newest, Dial dial) {
    PRAVIO_DCHECK_ON(main_);
    if (found_.endpoint.kind != Endpoint::Kind::service) {
        dial(found_.endpoint);
        return;
    }
    if (auto seen = newest ? newest(found_.key) : std::nullopt;
        seen && seen->endpoint.kind == Endpoint::Kind::service) {
        update(*seen);
        dial(found_.endpoint);
        return;
    }
    dial(found_.endpoint);
    if (!lookup_) {
        resolve();
    }
}

void Redial::resolve() {
    const Endpoint& service = found_.endpoint;
    lookup_ = resolve_(
        ServiceResolver::Query{service.name, service.type, service.domain, service.interfaceName}, main_,
        // The lookup is ours and never outlives this object; its answer comes on the main queue.
        [this, asked = found_.endpoint](std::optional<ServiceBrowser::Result> result) {
            resolved(asked, result);
        });
}

void Redial::resolved(const Endpoint& asked, const std::optional<ServiceBrowser::Result>& result) {
    // Freed after the call: the lookup's own task is running.
    main_.post([done = std::exchange(lookup_, nullptr)] {});
    // The discovery told us of a newer place while the lookup ran: it wins over an answer that
    // may come from the daemon's cache.
    if (!result || found_.endpoint != asked) {
        return;
    }
    Endpoint endpoint = found_.endpoint;
    endpoint.host = result->endpoint().address().to_string();
    endpoint.port = result->port;
    if (moveTo(endpoint) && moved_) {
        moved_();
    }
}

bool Redial::update(const Found& found) {
    PRAVIO_DCHECK_ON(main_);
    if (found.key != found_.key || found.endpoint.kind != Endpoint::Kind::service) {
        return false;
    }
    // The discovery tells of every change itself. A lookup may answer with another of the host's
    // addresses, which would move a dial away from where the discovery has it, and back at the
    // next dial.
    lookup_.reset();
    found_.peerToPeer = found.peerToPeer;
    return moveTo(found.endpoint);
}

bool Redial::moveTo(const Endpoint& endpoint) {
    const bool moved = endpoint.host != found_.endpoint.host || endpoint.port != found_.endpoint.port ||
                       endpoint.interfaceName != found_.endpoint.interfaceName;
    found_.endpoint = endpoint;
    return moved;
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
    lookup_.reset();
}

}  // namespace Pravio
