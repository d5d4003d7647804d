#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shared/net/ServiceBrowser.h"
#include "viewing/Found.h"

namespace Pravio {

class SerialQueue;

// Browses the network for hosts ("_pravio._tcp") on the viewer's queue and turns each complete set
// of resolved services into found hosts by service name. Without an mDNS daemon it logs once and
// reports nothing; typed addresses don't need it.
class HostDiscovery {
public:
    // On the queue, with every host currently found, by key.
    using OnFound = std::function<void(std::map<std::string, Found> found)>;

    HostDiscovery(SerialQueue& queue, OnFound onFound);
    ~HostDiscovery();

    HostDiscovery(const HostDiscovery&) = delete;
    HostDiscovery& operator=(const HostDiscovery&) = delete;

    // One entry per service name: a result over an ordinary interface wins over peer-to-peer ones,
    // else the last peer-to-peer one stays. TXT "id" must be a host ID and "os" a short word; other
    // values count as absent, and each such record is logged once (`warned` remembers which).
    static std::map<std::string, Found> foundFrom(const std::vector<ServiceBrowser::Result>& results,
                                                  std::set<std::string>& warned);

    static constexpr std::size_t maxPlatformWord = 32;

private:
    std::set<std::string> warned_;  // touched on the queue only
    std::unique_ptr<ServiceBrowser> browser_;
};

}  // namespace Pravio
