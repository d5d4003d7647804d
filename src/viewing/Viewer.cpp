/*
 * Keeps the viewer's state on the main thread and turns it into the device list shown to the user.
 * Discovery results arrive on the queue, are posted to the main thread and merged with typed
 * addresses in found_; connecting to an entry puts a link into links_ under the same key.
 * visibleFound() then folds entries of one host together, and devices() joins them with the saved
 * hosts and the links. Changes to this state end in announceChange() in most paths, so that
 * listeners read it again.
 */
#include "viewing/Viewer.h"

#include <algorithm>
#include <future>

#include "shared/base/Base64URL.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/Defaults.h"
#include "shared/base/QueueCheck.h"
#include "shared/messages/Farewell.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"
#include "viewing/ComposedText.h"
#include "viewing/HostDiscovery.h"

namespace Pravio {

std::shared_ptr<Viewer> Viewer::make(Defaults& defaults, Executor& main) {
    return make(defaults, main, Options{});
}

std::shared_ptr<Viewer> Viewer::make(Defaults& defaults, Executor& main, Options options) {
    // The private Passkey lets only the viewer's own code construct one, so each instance is owned
    // by a shared_ptr. connect() and startBrowsing() depend on that through shared_from_this() and
    // weak_from_this().
    return std::make_shared<Viewer>(Passkey{}, defaults, main, std::move(options));
}

Viewer::Viewer(Passkey, Defaults& defaults, Executor& main, Options options)
    : defaults_(defaults),
      main_(main),
      options_(std::move(options)),
      queue_(std::make_shared<SerialQueue>("pravio.viewer")),
      hosts_(defaults),
      prefs_(StreamPrefs::load(defaults)) {}

Viewer::~Viewer() {
    // Connections live on the queue that is about to stop: end them first.
    for (auto& [key, link] : links_) {
        link->tearDown();
    }
    links_.clear();
    // The browser's callbacks run on the queue: end it there, so none is running while it goes.
    if (browser_) {
        // The wait also keeps `done` and the captured references alive until the posted task has
        // used them. The destructor must therefore not run on the queue itself, where that task
        // could not start until the wait had ended.
        PRAVIO_BLOCKING_CALL("waiting for the viewer's queue");
        std::promise<void> done;
        queue_->post([&] {
            browser_.reset();
            done.set_value();
        });
        done.get_future().wait();
    }
}

void Viewer::announceChange() {
    // A listener may let go of the last reference to the viewer; none is told once it is going.
    if (auto self = weak_from_this().lock()) {
        // `self` holds the viewer through the whole notification, so it is destroyed at the
        // earliest when this block ends.
        listeners_.notify();
    }
}

// Preferences.

void Viewer::setPrefs(const StreamPrefs& prefs) {
    PRAVIO_DCHECK_ON(main_);
    const StreamPrefs old = std::exchange(prefs_, prefs);
    prefsChanged(old);
}

void Viewer::prefsChanged(const StreamPrefs& old) {
    // Saved even when nothing changed; only telling the links and the listeners depends on a real
    // difference. prefs_ must already hold the new values, since `old` is just the comparison.
    savePrefs(prefs_);
    if (prefs_ == old) {
        return;
    }
    for (auto& [key, link] : links_) {
        link->applyPrefs();
    }
    announceChange();
}

void Viewer::savePrefs(const StreamPrefs& prefs) {
    prefs.save(defaults_);
}

void Viewer::setOwnHostID(std::optional<std::string> hostID) {
    PRAVIO_DCHECK_ON(main_);
    ownHostID_ = std::move(hostID);
    announceChange();
}

// Links.

std::shared_ptr<HostLink> Viewer::connect(const Found& found) {
    // There is at most one link per key: connecting again replaces the earlier link, whatever its
    // phase.
    PRAVIO_DCHECK_ON(main_);
    if (auto old = links_.find(found.key); old != links_.end()) {
        // The old host is told nothing; it sees its connection end.
        old->second->close("");
        links_.erase(old);
    }
    // The pin comes from the saved host with the same host ID. A found entry that carries no ID
    // gets no pin here and is named by its key.
    const auto saved = matchSavedHost(found);
    std::optional<Fingerprint> pin;
    bool pinIsUnusable = false;
    if (saved) {
        const auto bytes = Base64URL::decode(saved->fingerprint);
        if (bytes && bytes->size() == Fingerprint{}.size()) {
            pin.emplace();
            std::copy(bytes->begin(), bytes->end(), pin->begin());
        } else {
            // A stored fingerprint that does not decode, or has the wrong length, is reported to
            // the link as unusable. Without the flag it would look the same as a host that was
            // never saved.
            pinIsUnusable = true;
        }
    }
    auto link =
        HostLink::make(shared_from_this(), found, pin, saved ? saved->name : found.key, pinIsUnusable);
    // Entered before connect() runs, so that whatever the dial sets off already finds the link
    // under its key.
    links_[found.key] = link;
    link->connect();
    return link;
}

void Viewer::sayGoodbye(const std::shared_ptr<HostLink>& link, const char* reason) {
    // The farewell goes out first and the close follows after goodbyePause, 200 ms later. The task
    // captures this very link, so a new link made under the same key in the meantime is not the
    // one it closes.
    link->send(MessageType::farewell, 0, asBytes(encodeJSON(Farewell{reason, std::nullopt})));
    // The delayed close holds the link until it has run, although the link has left links_.
    main_.postAfter(goodbyePause, [link] { link->close(""); });
}

void Viewer::disconnect(const std::string& key) {
    PRAVIO_DCHECK_ON(main_);
    const auto found = links_.find(key);
    if (found == links_.end()) {
        return;
    }
    // A copy of the pointer, since erasing the entry drops the table's own reference.
    auto link = found->second;
    sayGoodbye(link, "disconnected");
    links_.erase(found);
    announceChange();
}

void Viewer::forget(const std::string& hostID) {
    PRAVIO_DCHECK_ON(main_);
    // The saved entry goes and the mark is set before the links are told, so anything that reacts
    // to the goodbye already sees the host as forgotten.
    hosts_.remove(hostID);
    markForgotten(hostID, true);
    for (auto it = links_.begin(); it != links_.end();) {
        const auto linkHostID = it->second->hostID();
        // One host can have several links, for example one under a service key and one under a
        // typed address, so the whole table is searched. A link that does not know its host ID yet
        // is left alone.
        if (linkHostID && *linkHostID == hostID) {
            sayGoodbye(it->second, "removed");
            it = links_.erase(it);
        } else {
            ++it;
        }
    }
    announceChange();
}

void Viewer::saveHost(const SavedHost& host) {
    hosts_.save(host);
}

void Viewer::markForgotten(const std::string& hostID, bool forgotten) {
    hosts_.markForgotten(hostID, forgotten);
}

std::optional<Identity> Viewer::clientIdentity() {
    if (cachedIdentity_) {
        return cachedIdentity_;
    }
    const auto load = [this] {
        return options_.loadIdentity ? options_.loadIdentity()
                                     : Identity::load(keychainService, "client-key");
    };
    auto identity = load();
    // One failed load is tried again at once. If the second fails too, the cache stays empty and
    // the next call starts over, so a failure is not remembered but a loaded identity is.
    if (!identity) {
        identity = load();
    }
    cachedIdentity_ = identity;
    return identity;
}

int Viewer::liveStreamCount() const {
    int count = 0;
    for (const auto& [key, link] : links_) {
        count += static_cast<int>(
            std::count_if(link->streams().begin(), link->streams().end(),
                          [](const auto& entry) { return entry.second.state != StreamInfo::State::ended; }));
    }
    return count;
}

// Discovery.

bool Viewer::isBrowsing() const {
    return browsing_;
}

void Viewer::startBrowsing() {
    PRAVIO_DCHECK_ON(main_);
    if (browsing_) {
        return;
    }
    // Set even when the network is not browsed, so isBrowsing() tells that browsing was asked for,
    // not that a browser exists.
    browsing_ = true;
    if (!options_.browseTheNetwork) {
        return;
    }
    // Browsing never stops; the browser lives as long as the viewer.
    browser_ = std::make_unique<HostDiscovery>(*queue_, [weak = weak_from_this(), &main = main_](auto found) {
        // Runs on the queue, so it only passes the result on. The weak pointer is locked on the
        // main thread: a pending result does not keep the viewer alive, and the viewer is not
        // released from the queue through this callback.
        main.post([weak, found = std::move(found)]() mutable {
            if (auto self = weak.lock()) {
                self->applyFound(std::move(found));
            }
        });
    });
}

std::shared_ptr<HostLink> Viewer::connectToAddress(const std::string& typed, std::uint16_t port) {
    PRAVIO_DCHECK_ON(main_);
    std::string host = typed;
    // Brackets around an address are taken off, so "[abc]" becomes "abc"; "[]" becomes empty and
    // is refused below, as is port 0.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || port == 0) {
        return nullptr;
    }
    const Found found = Found::ofAddress(host, port);
    // Typing the same address twice lists it once, but still connects anew.
    if (std::find(found_.begin(), found_.end(), found) == found_.end()) {
        found_.push_back(found);
    }
    return connect(found);
}

void Viewer::applyFound(std::map<std::string, Found> services) {
    PRAVIO_DCHECK_ON(main_);
    for (const Found& entry : found_) {
        // Typed addresses are carried over because the browser does not report them; where the
        // browser has the same key, its entry wins. A service missing from the new map leaves
        // found_, while its link, if there is one, stays in links_.
        if (entry.endpoint.kind == Endpoint::Kind::hostPort && !services.contains(entry.key)) {
            services.emplace(entry.key, entry);
        }
    }
    found_.clear();
    for (auto& [key, entry] : services) {
        found_.push_back(std::move(entry));
    }
    for (const Found& entry : found_) {
        // A link still dialing a host that came back elsewhere goes there at once.
        if (const auto link = links_.find(entry.key); link != links_.end()) {
            link->second->foundAgain(entry);
        }
    }
    announceChange();
}

std::optional<Found> Viewer::newestFound(const std::string& key) const {
    const auto match = std::find_if(found_.begin(), found_.end(), [&](const Found& entry) {
        // Only a service counts: an entry typed as an address gives none, even when its key
        // matches.
        return entry.key == key && entry.endpoint.kind == Endpoint::Kind::service;
    });
    return match == found_.end() ? std::nullopt : std::optional<Found>(*match);
}

std::optional<SavedHost> Viewer::matchSavedHost(const Found& found) const {
    if (!found.hostID) {
        return std::nullopt;
    }
    for (const SavedHost& host : hosts_.saved()) {
        if (host.hostID == *found.hostID) {
            return host;
        }
    }
    return std::nullopt;
}

std::vector<Found> Viewer::visibleFound() const {
    std::map<std::string, Found> byHostID;
    std::vector<Found> withoutID;
    const auto isOpen = [this](const Found& entry) {
        const auto link = links_.find(entry.key);
        return link != links_.end() && link->second->phase() != HostLink::Phase::closed;
    };
    const auto isTyped = [](const Found& entry) { return entry.key.find(':') != std::string::npos; };
    for (const Found& entry : found_) {
        std::optional<std::string> id = entry.hostID;
        if (!id) {
            // An entry that does not state its host ID can take it from its link, once that knows
            // it. This lets a typed address fold together with the service of the same host.
            if (const auto link = links_.find(entry.key); link != links_.end()) {
                id = link->second->hostID();
            }
        }
        if (!id) {
            withoutID.push_back(entry);
            continue;
        }
        if (ownHostID_ && *ownHostID_ == *id) {
            continue;
        }
        const auto stored = byHostID.find(*id);
        if (stored == byHostID.end()) {
            byHostID.emplace(*id, entry);
            continue;
        }
        // Of two entries for one host, the one with an open link wins. If both or neither are
        // open, a service replaces a typed address; otherwise the first stays. So an open typed
        // address is kept over an unopened service, but gives way when the service is open too.
        const bool newOpen = isOpen(entry);
        const bool oldOpen = isOpen(stored->second);
        if (newOpen && !oldOpen) {
            stored->second = entry;
        } else if (newOpen == oldOpen && isTyped(stored->second) && !isTyped(entry)) {
            stored->second = entry;
        }
    }
    std::vector<Found> result;
    for (auto& [id, entry] : byHostID) {
        result.push_back(std::move(entry));
    }
    result.insert(result.end(), withoutID.begin(), withoutID.end());
    const auto isSaved = [this](const Found& entry) {
        return entry.hostID &&
               std::any_of(hosts_.saved().begin(), hosts_.saved().end(),
                           [&](const SavedHost& host) { return host.hostID == *entry.hostID; });
    };
    // Saved hosts come first, then the key decides. Only an ID stated by the entry itself counts
    // as saved here, not one learned from its link.
    std::stable_sort(result.begin(), result.end(), [&](const Found& a, const Found& b) {
        const bool aSaved = isSaved(a);
        const bool bSaved = isSaved(b);
        if (aSaved != bSaved) {
            return aSaved;
        }
        return a.key < b.key;
    });
    return result;
}

std::vector<Device> Viewer::devices() const {
    std::set<std::string> seen;
    std::vector<Device> result;
    for (const Found& entry : visibleFound()) {
        std::shared_ptr<HostLink> link;
        if (const auto found = links_.find(entry.key); found != links_.end()) {
            link = found->second;
        }
        std::optional<std::string> hostID = entry.hostID;
        if (!hostID && link) {
            hostID = link->hostID();
        }
        // Without any host ID the key stands in, so the device still has an identifier; it changes
        // to the host ID once the link learns it.
        std::string id = hostID.value_or(entry.key);
        if (!seen.insert(id).second) {
            continue;
        }
        std::optional<SavedHost> saved = matchSavedHost(entry);
        // The match above knows only the entry's own ID. This second search also finds a saved
        // host whose ID came from the link.
        if (!saved) {
            const auto& hosts = hosts_.saved();
            const auto match = std::find_if(hosts.begin(), hosts.end(),
                                            [&](const SavedHost& host) { return host.hostID == id; });
            if (match != hosts.end()) {
                saved = *match;
            }
        }
        Device device;
        device.id = std::move(id);
        // What the link says takes precedence; failing that, the saved name is used, but with the
        // platform just found before the saved one.
        if (link) {
            device.name = link->name();
            device.platform = link->platform();
        } else if (saved) {
            device.name = saved->name;
            device.platform = entry.os.value_or(saved->platform.value_or(""));
        } else {
            device.name = entry.key;
            device.platform = entry.os.value_or("");
        }
        device.found = entry;
        device.saved = std::move(saved);
        device.link = std::move(link);
        result.push_back(std::move(device));
    }
    // Second pass: saved hosts that no visible entry stood for. They have no found entry, yet may
    // still have a link whose service has left the network, which is looked up by host ID.
    for (const SavedHost& host : hosts_.saved()) {
        if (seen.count(host.hostID) != 0 || (ownHostID_ && *ownHostID_ == host.hostID)) {
            continue;
        }
        seen.insert(host.hostID);
        Device device;
        device.id = host.hostID;
        device.name = host.name;
        device.platform = host.platform.value_or("");
        device.saved = host;
        for (const auto& [key, link] : links_) {
            if (link->hostID() == host.hostID) {
                device.link = link;
                break;
            }
        }
        result.push_back(std::move(device));
    }
    // Each name composed once, not at every comparison.
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(result.size());
    for (std::size_t index = 0; index < result.size(); ++index) {
        order.emplace_back(composedText(result[index].name), index);
    }
    // Only indices are sorted, so `result` stays intact while sortRank() reads it. The devices are
    // moved out afterwards, each index exactly once.
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        const int rankA = result[a.second].sortRank();
        const int rankB = result[b.second].sortRank();
        if (rankA != rankB) {
            return rankA < rankB;
        }
        return a.first < b.first;
    });
    std::vector<Device> sorted;
    sorted.reserve(result.size());
    for (const auto& [name, index] : order) {
        sorted.push_back(std::move(result[index]));
    }
    return sorted;
}

}  // namespace Pravio
