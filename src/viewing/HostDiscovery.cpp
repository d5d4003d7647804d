/*
 * Turns each update of the service browser into a map of hosts by service name. foundFrom picks
 * one result per name and copies where it is, while checkedValue passes its text values on or
 * treats them as absent. The set of warnings lives as long as the discovery, so a fault that comes
 * back in later updates isn't logged again.
 */
#include "viewing/HostDiscovery.h"

#include <algorithm>

#include "shared/base/Log.h"
#include "shared/base/SerialQueue.h"
#include "shared/wire/Protocol.h"
#include "viewing/ViewerLog.h"

namespace Pravio {
namespace {

// The alphabet leaves out I, L, O and U and has capitals only, so an ID in lower-case letters is
// refused.
bool isHostID(const std::string& text) {
    static constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    return text.size() == 16 && std::all_of(text.begin(), text.end(), [](char c) {
               return alphabet.find(c) != std::string_view::npos;
           });
}

// macOS names its peer-to-peer wireless interfaces awdl0 and llw0, so the prefix is enough.
bool isPeerToPeer(const std::string& interfaceName) {
    return interfaceName.starts_with("awdl") || interfaceName.starts_with("llw");
}

// Logs a record's fault once per service and fault, not at every update.
void warnOnce(std::set<std::string>& warned, const std::string& service, const std::string& fault) {
    // insert tells whether the pair is new, which makes the set both the record and the test.
    if (warned.insert(service + "\n" + fault).second) {
        viewerLog(escapedForLog(service) + ": service record " + fault);
    }
}

std::optional<std::string> checkedValue(const ServiceBrowser::Result& result, std::string_view key,
                                        std::set<std::string>& warned) {
    const auto count = std::count_if(result.txt.begin(), result.txt.end(),
                                     [&](const auto& entry) { return entry.first == key; });
    if (count > 1) {
        // The first entry counts, as DNS-SD says.
        warnOnce(warned, result.name,
                 "has " + std::to_string(count) + " \"" + std::string(key) + "\" entries");
    }
    auto value = result.text(key);
    if (!value) {
        return std::nullopt;
    }
    // Any value but "id" is judged by length alone: 32 bytes pass, 33 don't, and an empty value
    // passes too.
    const bool usable = key == "id" ? isHostID(*value) : value->size() <= HostDiscovery::maxPlatformWord;
    if (!usable) {
        warnOnce(warned, result.name,
                 "has an unusable \"" + std::string(key) + "\" (" + escapedForLog(*value) + ")");
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::map<std::string, Found> HostDiscovery::foundFrom(const std::vector<ServiceBrowser::Result>& results,
                                                      std::set<std::string>& warned) {
    std::map<std::string, Found> found;
    for (const auto& result : results) {
        const bool peerToPeer = isPeerToPeer(result.interfaceName);
        // An ordinary result keeps its place, while a peer-to-peer one gives way to whatever
        // follows. en0 then awdl0 keeps en0; awdl0 then llw0 ends with llw0.
        if (const auto existing = found.find(result.name);
            existing != found.end() && !existing->second.peerToPeer) {
            continue;
        }
        Found entry;
        entry.key = result.name;
        entry.endpoint.kind = Endpoint::Kind::service;
        entry.endpoint.name = result.name;
        entry.endpoint.type = result.type;
        entry.endpoint.domain = result.domain;
        entry.endpoint.interfaceName = result.interfaceName;
        const auto target = result.endpoint();
        entry.endpoint.host = target.address().to_string();
        entry.endpoint.port = target.port();
        entry.hostID = checkedValue(result, "id", warned);
        entry.os = checkedValue(result, "os", warned);
        entry.peerToPeer = peerToPeer;
        found[result.name] = std::move(entry);
    }
    return found;
}

HostDiscovery::HostDiscovery(SerialQueue& queue, OnFound onFound) {
    browser_ = std::make_unique<ServiceBrowser>(
        std::string(serviceType), queue,
        [this, onFound = std::move(onFound)](const ServiceBrowser::Update& update) {
            onFound(foundFrom(update.results, warned_));
        },
        [](const std::string& error) { viewerLog("Browsing for hosts stopped: " + escapedForLog(error)); });
}

HostDiscovery::~HostDiscovery() = default;

}  // namespace Pravio
