#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/service/PairedDevice.h"
#include "host/service/PairingPrompt.h"
#include "shared/identity/Identity.h"

namespace Pravio {

class ClientSession;
class StreamPipeline;

// What the host controller's parts ask of the controller: the published state they read or
// change, and the few steps that stay the controller's because they join several parts. The
// controller implements it and outlives every part that holds it. Main queue only.
class HostState {
public:
    virtual ~HostState() = default;

    virtual const std::vector<PairedDevice>& paired() const = 0;
    // Publishes the list, then stores it under the mode's key.
    virtual void storePaired(std::vector<PairedDevice> devices) = 0;
    // Calls `then` on the main queue once everything stored so far has been written (or failed to
    // be), with whether it all reached the disk; the write is done off the main queue.
    virtual void whenStored(std::function<void(bool stored)> then) { then(true); }
    virtual const std::optional<PairingPrompt>& pairing() const = 0;
    virtual void setPairing(std::optional<PairingPrompt> prompt) = 0;
    virtual bool allowPairing() const = 0;
    virtual bool shareClipboard() const = 0;
    virtual const std::string& hostID() const = 0;
    virtual std::string hostName() const = 0;
    // The host's key; none before start, or when it couldn't be had.
    virtual const std::optional<Identity>& identity() const = 0;

    // Rebuilds the client list, then brings cursor and text-focus sharing and the display's wake
    // up to date.
    virtual void publishClients() = 0;
    // Starts serving a session that is paired: the catalog, the clipboard poll, the client list.
    virtual void welcomePaired(const std::shared_ptr<ClientSession>& session) = 0;
    // Releases any held buttons in the stream's rectangle, then ends it, telling the client.
    virtual void endStream(StreamPipeline& pipeline, const std::string& reason) = 0;
    // Starts the stream's capture again where its window now is, without applying the client's
    // fit again.
    virtual void restartCapture(const std::shared_ptr<StreamPipeline>& pipeline) = 0;
};

}  // namespace Pravio
