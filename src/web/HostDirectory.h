#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/base/SerialQueue.h"
#include "shared/net/ServiceBrowser.h"
#include "shared/wire/Protocol.h"

namespace Pravio {

// The other hosts on the network, as the portal lists them and relays to them: every "_pravio._tcp"
// service with a host ID in its record, keyed by that ID, the serving host's own left out.
//
// Lives on the portal's queue: start, stop, results and every read of hosts run there.
class HostDirectory : public std::enable_shared_from_this<HostDirectory> {
public:
    struct Host {
        std::string id;
        std::string name;  // the service's name, which is the host's display name
        std::string os;    // "" when the record has none
        boost::asio::ip::tcp::endpoint endpoint;

        bool operator==(const Host&) const = default;
    };

    // `type` is the hosts' service type; tests browse one of their own.
    HostDirectory(std::shared_ptr<SerialQueue> queue, std::string selfID,
                  std::string type = std::string(serviceType));

    // Browses, unless already browsing. A failure of browsing is logged ("Web: browsing failed: ...")
    // and leaves the hosts as they were last known.
    void start();
    // Stops browsing; the hosts stay as last known until a later start browses anew.
    void stop();

    const std::map<std::string, Host>& hosts() const;
    const std::string& selfID() const { return selfID_; }
    const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

    // Replaces the hosts with those of a complete set of browse results.
    void updateHosts(const std::vector<ServiceBrowser::Result>& results);

private:
    std::shared_ptr<SerialQueue> queue_;
    std::string selfID_;
    std::string type_;
    std::unique_ptr<ServiceBrowser> browser_;
    std::map<std::string, Host> hosts_;
};

}  // namespace Pravio
