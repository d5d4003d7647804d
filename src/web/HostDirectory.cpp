/*
 * Keeps a map of the other hosts up to date from service browsing. Each complete set of results
 * goes to updateHosts, which builds a new map and swaps it in whole, so a host missing from the
 * results leaves the map too.
 */
#include "web/HostDirectory.h"

#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"

namespace Pravio {

HostDirectory::HostDirectory(std::shared_ptr<SerialQueue> queue, std::string selfID, std::string type)
    : queue_(std::move(queue)), selfID_(std::move(selfID)), type_(std::move(type)) {}

void HostDirectory::start() {
    PRAVIO_DCHECK_ON(*queue_);
    if (browser_) {
        return;
    }
    // shared_from_this needs a shared_ptr that already owns the directory, so start can't run from
    // the constructor.
    browser_ = std::make_unique<ServiceBrowser>(
        type_, *queue_,
        weakly(shared_from_this(),
               [](HostDirectory& self, const ServiceBrowser::Update& update) {
                   self.updateHosts(update.results);
               }),
        [](const std::string& error) { log("Web: browsing failed: " + error); });
}

void HostDirectory::stop() {
    PRAVIO_DCHECK_ON(*queue_);
    browser_.reset();
}

const std::map<std::string, HostDirectory::Host>& HostDirectory::hosts() const {
    PRAVIO_DCHECK_ON(*queue_);
    return hosts_;
}

void HostDirectory::updateHosts(const std::vector<ServiceBrowser::Result>& results) {
    PRAVIO_DCHECK_ON(*queue_);
    std::map<std::string, Host> found;
    for (const auto& result : results) {
        const auto id = result.text("id");
        if (!id || *id == selfID_) {
            continue;
        }
        // Two results with the same ID leave one entry, the later one's.
        found[*id] = Host{*id, result.name, result.text("os").value_or(""), result.endpoint()};
    }
    hosts_ = std::move(found);
}

}  // namespace Pravio
