#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/base/ChangeListeners.h"
#include "shared/base/Executor.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/Identity.h"
#include "viewing/Device.h"
#include "viewing/Found.h"
#include "viewing/HostLink.h"
#include "viewing/HostLinkOwner.h"
#include "viewing/SavedHosts.h"
#include "viewing/StreamPrefs.h"
#include "viewing/StreamSink.h"

namespace Pravio {

class Defaults;
class HostDiscovery;

// The viewer role's one shared object: one host link per found key, the hosts this device paired
// with and those the user forgot, the device's client key (loaded at the first connection), the
// hosts found on the network or typed, and the stream preferences. Creating it starts nothing.
//
// Main thread only, except queue(), which the browser and the links run on. The published state is
// plain state; its listeners are told on the main thread whenever it or any of its links changes.
class Viewer : public HostLinkOwner, public std::enable_shared_from_this<Viewer> {
public:
    using SavedHost = Pravio::SavedHost;
    using Found = Pravio::Found;

    struct Options {
        // Makes each stream's sink; without one, video is dropped.
        StreamSinkFactory makeSink;
        // Loads the client identity; without one, the key item "client-key" of the application's
        // key store.
        std::function<std::optional<Identity>()> loadIdentity;
        // How long a host may take over one message once its header has come; none:
        // HostConnection::messageTimeLimit.
        std::optional<std::chrono::steady_clock::duration> messageTimeLimit;
        // Looks a found service up by name before each dial; empty: through the mDNS daemon.
        Redial::Resolve lookUpService;
        // Whether browsing asks the mDNS daemon; off, only what applyFound is given is found.
        bool browseTheNetwork = true;
    };

    static std::shared_ptr<Viewer> make(Defaults& defaults, Executor& main);
    static std::shared_ptr<Viewer> make(Defaults& defaults, Executor& main, Options options);
    ~Viewer() override;

    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    SerialQueue& queue() { return *queue_; }
    const std::shared_ptr<SerialQueue>& sharedQueue() const override { return queue_; }
    Executor& mainQueue() const override { return main_; }
    const StreamSinkFactory& sinkFactory() const override { return options_.makeSink; }
    std::chrono::steady_clock::duration messageTimeLimit() const override {
        return options_.messageTimeLimit.value_or(HostConnection::messageTimeLimit);
    }
    const Redial::Resolve& serviceLookup() const override { return options_.lookUpService; }

    // Published state.
    const std::vector<Found>& found() const { return found_; }
    const std::vector<SavedHost>& saved() const override { return hosts_.saved(); }
    const std::map<std::string, std::shared_ptr<HostLink>>& links() const { return links_; }
    const std::set<std::string>& forgotten() const { return hosts_.forgotten(); }
    bool isForgotten(const std::string& hostID) const override { return hosts_.isForgotten(hostID); }
    const StreamPrefs& prefs() const override { return prefs_; }
    const std::optional<std::string>& ownHostID() const { return ownHostID_; }
    bool isBrowsing() const;

    // Stores the new preferences and, when they really changed, applies them to every link.
    void setPrefs(const StreamPrefs& prefs) override;
    void prefsChanged(const StreamPrefs& old);
    void savePrefs(const StreamPrefs& prefs);
    // The host ID of this computer's own host role, left out of the lists for the interface.
    void setOwnHostID(std::optional<std::string> hostID);

    std::shared_ptr<HostLink> connect(const Found& found);
    void disconnect(const std::string& key);
    void forget(const std::string& hostID) override;
    void saveHost(const SavedHost& host) override;
    void markForgotten(const std::string& hostID, bool forgotten) override;
    std::optional<Identity> clientIdentity() override;
    int liveStreamCount() const;

    // Discovery.
    void startBrowsing();
    std::shared_ptr<HostLink> connectToAddress(const std::string& host, std::uint16_t port);
    std::vector<Found> visibleFound() const;
    std::optional<SavedHost> matchSavedHost(const Found& found) const;
    std::optional<Found> newestFound(const std::string& key) const override;
    // Main thread: the browser's latest services by key; typed addresses stay.
    void applyFound(std::map<std::string, Found> services);

    // The devices for the interface: the visible found hosts and the saved hosts not seen, each
    // once, never this computer's own host; open links first, then saved ones, then by name.
    std::vector<Device> devices() const;

    // Tells the listeners that the viewer changed.
    void announceChange() override;
    // Several may listen (every view of the interface); the token removes the listener.
    int addListener(ChangeListeners::Listener listener) { return listeners_.add(std::move(listener)); }
    void removeListener(int token) { listeners_.remove(token); }

    // How long a link the viewer said goodbye on lives before it closes.
    static constexpr auto goodbyePause = std::chrono::milliseconds(200);

private:
    struct Passkey {};

public:
    Viewer(Passkey, Defaults& defaults, Executor& main, Options options);

private:
    void sayGoodbye(const std::shared_ptr<HostLink>& link, const char* reason);

    ChangeListeners listeners_;
    Defaults& defaults_;
    Executor& main_;
    Options options_;
    // Shared with the links, so a link that outlives the viewer still has its queue.
    std::shared_ptr<SerialQueue> queue_;
    std::vector<Found> found_;
    SavedHosts hosts_;
    std::map<std::string, std::shared_ptr<HostLink>> links_;
    StreamPrefs prefs_;
    std::optional<std::string> ownHostID_;
    std::optional<Identity> cachedIdentity_;
    std::unique_ptr<HostDiscovery> browser_;
    bool browsing_ = false;
};

}  // namespace Pravio
