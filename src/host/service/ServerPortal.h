#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shared/base/SerialQueue.h"
#include "shared/identity/Identity.h"
#include "shared/net/ByteLink.h"
#include "shared/net/ConnectionPlaces.h"

namespace Pravio {

// The web portal as the listener drives it. The portal knows nothing of client sessions: it hands
// each browser's upgraded link to `openSession`, which makes the session, gives it to the
// listener's owner and starts it.
class ServerPortal {
public:
    struct Settings {
        std::shared_ptr<SerialQueue> queue;  // the listener's queue; the portal does all its work there
        Identity identity;
        std::string name;
        std::string platform;
        std::string selfID;  // the host's own host ID, for the portal's directory of other hosts
        bool wantedStandardPorts = false;
        // On the queue, once per browser whose upgrade succeeded, after the portal's log line.
        std::function<void(std::shared_ptr<ByteLink> link)> openSession;
        // On the queue, once the portal listens (its port is set by then).
        std::function<void()> onReady;
        // The descriptors the listener's connections and the portal's share.
        std::shared_ptr<ConnectionPlaces> places;
    };
    using Make = std::function<std::unique_ptr<ServerPortal>(Settings settings)>;

    // The program's portal (WebPortal with its HostDirectory); none when it can't be made.
    static std::unique_ptr<ServerPortal> makeWeb(Settings settings);

    virtual ~ServerPortal() = default;
    // On the queue. 0 means any port; failures are only logged.
    virtual void start(std::uint16_t port) = 0;
    virtual void stop() = 0;
    // The HTTPS port once ready, else 0.
    virtual std::uint16_t port() const = 0;
    // Any thread: the address a browser opens to reach the portal through `host`.
    virtual std::string publicOrigin(std::string_view host) const = 0;
};

}  // namespace Pravio
