#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shared/base/Bytes.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/Input.h"
#include "shared/wire/MessageType.h"

namespace Pravio {

class ClientSession;

// What a client session reports to its owner (the host controller). Every call comes on the main
// queue, only while the owner is alive, never under one of the session's locks.
class SessionHost {
public:
    virtual ~SessionHost() = default;

    // A native session's TLS handshake is done; its key is known.
    virtual void sessionLinked(const std::shared_ptr<ClientSession>& /*session*/) {}
    // A greeting arrived and decoded; the client's key is known by then (TLS or the in-band proof).
    virtual void handleHello(const std::shared_ptr<ClientSession>& session, const Greeting& greeting) = 0;
    // A pair message arrived; `proof` is its base64url text as received.
    virtual void handlePair(const std::shared_ptr<ClientSession>& session, const std::string& proof) = 0;
    // Any other message but input, only while the session is paired.
    virtual void handleMessage(const std::shared_ptr<ClientSession>& session, MessageType type,
                               std::uint16_t stream, ByteView payload) = 0;
    // An input event for `stream`, decoded, only while the session is paired. Pointer moves come
    // coalesced: at most the newest of each stream per turn of the main queue, never after an
    // input the client sent later.
    virtual void handleInput(const std::shared_ptr<ClientSession>& session, std::uint16_t stream,
                             const Input& input) = 0;
    // The session has ended; called exactly once.
    virtual void sessionGone(const std::shared_ptr<ClientSession>& session) = 0;
    // The client said farewell "removed": it forgot this host.
    virtual void handleForget(const std::shared_ptr<ClientSession>& session) = 0;
};

}  // namespace Pravio
