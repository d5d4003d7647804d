#pragma once

#include <memory>
#include <optional>

#include "shared/base/SerialQueue.h"
#include "shared/net/TCPLink.h"
#include "web/HostDirectory.h"
#include "web/WebSocketLink.h"

namespace Pravio {

// Carries one browser's WebSocket to another host's native listener and copies bytes both ways
// without reading them: the browser speaks the wire protocol end to end with that host and proves
// its own key inside the stream.
//
// The relay dials as a native client would, with a certificate made for this connection alone, so
// the target never sees (or could be led to trust) the relaying host's key. Each direction carries
// at most one chunk at a time. It ends once: the target connection fails or ends, the browser's
// link closes, or a send to the target fails; then the target connection is closed cleanly and
// the browser gets close 1000. Everything runs on the portal's queue; the relay lives through its
// handlers.
class Relay : public std::enable_shared_from_this<Relay> {
public:
    // One read in each direction moves at most this much.
    static constexpr std::size_t chunkSize = 262144;

    static void start(SerialQueue& queue, std::shared_ptr<WebSocketLink> link,
                      const HostDirectory::Host& target);

private:
    struct Passkey {};

public:
    Relay(Passkey, std::shared_ptr<WebSocketLink> link);

private:
    void ready(std::shared_ptr<TCPLink> target, std::error_code error);
    void browserToHost();
    void hostToBrowser();
    void end();

    std::shared_ptr<WebSocketLink> link_;
    std::shared_ptr<TCPLink> target_;
    bool done_ = false;
};

}  // namespace Pravio
