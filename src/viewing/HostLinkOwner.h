#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/Executor.h"
#include "shared/identity/Identity.h"
#include "viewing/Found.h"
#include "viewing/Redial.h"
#include "viewing/SavedHost.h"
#include "viewing/StreamPrefs.h"
#include "viewing/StreamSink.h"

namespace Pravio {

class SerialQueue;

// What a host link asks of the one that keeps it and what it reports back: the device's client
// key, the hosts this device paired with or forgot, and the stream preferences, all of which one
// link can't own because every link shares them. The viewer implements it; a link holds its owner
// weakly and asks nothing once the owner is gone.
//
// Main thread only. The link reads mainQueue, sharedQueue, sinkFactory, messageTimeLimit and
// serviceLookup once,
// while it is made.
class HostLinkOwner {
public:
    virtual ~HostLinkOwner() = default;

    // The main thread's executor, the queue the link's connection and reader run on, and what
    // makes each stream's sink.
    virtual Executor& mainQueue() const = 0;
    virtual const std::shared_ptr<SerialQueue>& sharedQueue() const = 0;
    virtual const StreamSinkFactory& sinkFactory() const = 0;
    // How long one message from the host may take to arrive once its header has come.
    virtual std::chrono::steady_clock::duration messageTimeLimit() const = 0;
    // How a found service is looked up by name before a dial; empty: through the mDNS daemon.
    virtual const Redial::Resolve& serviceLookup() const = 0;

    // The device's client key, loaded at the first call; none when there is no key.
    virtual std::optional<Identity> clientIdentity() = 0;

    // The hosts this device paired with: a link saves its host after a paired welcome or a proved
    // pairing, and forgets one that removed this device.
    virtual const std::vector<SavedHost>& saved() const = 0;
    virtual void saveHost(const SavedHost& host) = 0;
    virtual void forget(const std::string& hostID) = 0;
    // The hosts the user forgot, which may still have this device paired: a link whose host says so
    // clears the mark and asks it to unpair.
    virtual bool isForgotten(const std::string& hostID) const = 0;
    virtual void markForgotten(const std::string& hostID, bool forgotten) = 0;

    // The newest resolution of a found service that the discovery holds, by its key; none when
    // the discovery holds none (not browsing, or the service is gone for now).
    virtual std::optional<Found> newestFound(const std::string& key) const = 0;

    // The stream preferences; a link stores the picture size the host chose for its first stream.
    virtual const StreamPrefs& prefs() const = 0;
    virtual void setPrefs(const StreamPrefs& prefs) = 0;

    // Told after every change of a link's published state.
    virtual void announceChange() = 0;

protected:
    HostLinkOwner() = default;
    HostLinkOwner(const HostLinkOwner&) = default;
    HostLinkOwner& operator=(const HostLinkOwner&) = default;
};

}  // namespace Pravio
