#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/messages/Clipboard.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/Input.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/UpdateStream.h"
#include "shared/messages/WindowAction.h"

namespace Pravio {

class ClientSession;

// What a client session reports to its owner (the host controller): one call per message the
// client may send, its body decoded once by the session. Every call comes on the main queue, only
// while the owner is alive, never under one of the session's locks.
class SessionHost {
public:
    using Session = std::shared_ptr<ClientSession>;

    virtual ~SessionHost() = default;

    // A native session's TLS handshake is done; its key is known.
    virtual void sessionLinked(const Session& /*session*/) {}
    // A greeting arrived and decoded; the client's key is known by then (TLS or the in-band proof).
    virtual void handleHello(const Session& session, const Greeting& greeting) = 0;
    // A pair message arrived; `proof` is its base64url text as received.
    virtual void handlePair(const Session& session, const std::string& proof) = 0;
    // The session has ended; called exactly once.
    virtual void sessionGone(const Session& session) = 0;
    // The client said farewell "removed": it forgot this host.
    virtual void handleForget(const Session& session) = 0;

    // The paired client's messages, only while the session is paired.
    virtual void handleLaunchApp(const Session& session, const LaunchApp& request) = 0;
    virtual void handleWindowAction(const Session& session, const WindowAction& request) = 0;
    virtual void handleClipboard(const Session& session, const Clipboard& clipboard) = 0;
    // `stream` is never 0, the number of the session itself.
    virtual void handleOpenStream(const Session& session, std::uint16_t stream,
                                  const OpenStream& request) = 0;
    virtual void handleUpdateStream(const Session& session, std::uint16_t stream,
                                    const UpdateStream& update) = 0;
    virtual void handleCloseStream(const Session& session, std::uint16_t stream) = 0;
    virtual void handleRequestKeyframe(const Session& session, std::uint16_t stream) = 0;
    // An input event for `stream`. Pointer moves come coalesced: at most the newest of each stream
    // per turn of the main queue, never after an input the client sent later.
    virtual void handleInput(const Session& session, std::uint16_t stream, const Input& input) = 0;
};

}  // namespace Pravio
