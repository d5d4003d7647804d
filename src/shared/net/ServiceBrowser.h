#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/base/Executor.h"

namespace Pravio {

// Browses the network for one DNS-SD service type through the mDNS daemon and resolves each
// service it finds for its address, port and TXT record.
//
// Only resolved services are reported: a service whose resolution fails stays out until the daemon
// announces it again. One service seen on several interfaces or over IPv4 and IPv6 gives one result
// for each.
class ServiceBrowser {
public:
    struct Result {
        std::string name;  // the service's instance name
        std::string type;
        std::string domain;
        int interfaceIndex = 0;
        std::string interfaceName;  // empty when the system no longer knows the index
        std::string hostName;       // the target host, "box.local"
        boost::asio::ip::address address;
        std::uint16_t port = 0;
        // The record's entries in the order received; a key without "=" has no value.
        std::vector<std::pair<std::string, std::optional<std::string>>> txt;

        // The value of `key` when it is text: none for a missing key, a key without a value, an
        // empty value or one that is not UTF-8.
        std::optional<std::string> text(std::string_view key) const;
        // Where to connect; a link-local IPv6 address carries the interface as its scope.
        boost::asio::ip::tcp::endpoint endpoint() const;

        bool operator==(const Result&) const = default;
    };

    struct Update {
        std::vector<Result> results;  // everything currently found, ordered by name, then interface
        std::vector<Result> added;    // since the last update; a changed record is removed and added
        std::vector<Result> removed;
    };

    using OnUpdate = std::function<void(const Update& update)>;
    // Browsing has stopped for good and nothing more will be reported: no system bus, no daemon,
    // the daemon went away, or it refused to browse. The text says which.
    using OnFailure = std::function<void(const std::string& error)>;

    // Starts browsing on the daemon's queue (see AvahiConnection), so it returns at once; the first
    // update comes when the first service resolves. Both callbacks run on `queue`, one at a time, in
    // order; `queue` must outlive the browser.
    ServiceBrowser(std::string type, Executor& queue, OnUpdate onUpdate, OnFailure onFailure);
    // Stops browsing, on the daemon's queue too. No callback starts after it returns; destroy it on
    // `queue` to be sure none is running either.
    ~ServiceBrowser();

    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Pravio
