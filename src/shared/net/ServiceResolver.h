#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shared/base/Executor.h"
#include "shared/net/ServiceBrowser.h"

namespace Pravio {

// Resolves one DNS-SD service by its instance name through the mDNS daemon, once: where the service
// is now, not where a browser last saw it. A host that started again on another port is found
// there.
class ServiceResolver {
public:
    struct Query {
        std::string name;           // the instance name
        std::string type;           // "_pravio._tcp"
        std::string domain;         // empty: "local"
        std::string interfaceName;  // empty: any interface
    };

    // With the service as it resolved, or none: no daemon, or no answer within the daemon's own
    // time-out (a few seconds).
    using OnResolved = std::function<void(std::optional<ServiceBrowser::Result> result)>;

    // Starts on the daemon's queue (see AvahiConnection), so it returns at once; `done` runs on
    // `queue` once, unless the resolver is destroyed before.
    ServiceResolver(Query query, Executor& queue, OnResolved done);
    // No callback starts after it returns.
    ~ServiceResolver();

    ServiceResolver(const ServiceResolver&) = delete;
    ServiceResolver& operator=(const ServiceResolver&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Pravio
