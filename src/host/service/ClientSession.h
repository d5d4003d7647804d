#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/service/KeyProof.h"
#include "host/service/PointerMoves.h"
#include "host/service/SendPath.h"
#include "host/service/SessionInbox.h"
#include "host/stream/PipelineSession.h"
#include "shared/base/Bytes.h"
#include "shared/base/CancelHandle.h"
#include "shared/base/Executor.h"
#include "shared/identity/Fingerprint.h"
#include "shared/identity/Identity.h"
#include "shared/messages/Greeting.h"
#include "shared/net/ByteLink.h"
#include "shared/net/Reader.h"
#include "shared/net/TLSContext.h"
#include "shared/wire/Codec.h"
#include "shared/wire/Header.h"
#include "shared/wire/MessageType.h"

namespace Pravio {

class ConnectionLog;
class SessionHost;
class TCPLink;

// The host's side of one connected client, over any ByteLink: it reads framed messages, keeps the
// client alive or times it out, answers pings, proves the host's key to browsers and checks
// theirs, coalesces pointer moves and decodes every other message once, into its call on the
// SessionHost, made on the main queue. Its send path's flow control is a SendPath.
//
// Threads: the session queue (shared by all sessions, the listener and the portal) runs start,
// the reader, the idle check and end. What is marked "main queue" is touched only there, by the
// session's owner. The send path, farewell and close may be called from any thread.
class ClientSession final : public PipelineSession, public std::enable_shared_from_this<ClientSession> {
public:
    using Clock = Executor::Clock;
    using ID = std::array<std::uint8_t, 16>;
    using Nonce = KeyProof::Nonce;

    struct Environment {
        std::shared_ptr<Executor> queue;  // the session queue ("pravio.net")
        std::shared_ptr<Executor> main;   // where reports to the host go
        // The share of the log of peers not yet admitted; none: such lines are written as they come.
        std::shared_ptr<ConnectionLog> connectionLog = nullptr;
    };

    // Over a connection the listener accepted: the TLS handshake runs at start, on the socket's
    // io_context, which must be the session queue's.
    static std::shared_ptr<ClientSession> make(boost::asio::ip::tcp::socket connection,
                                               std::shared_ptr<TLSContext> tls, Environment environment,
                                               Identity identity);
    // Over a link that is already up (a browser's WebSocket).
    static std::shared_ptr<ClientSession> make(std::shared_ptr<ByteLink> link, Environment environment,
                                               Identity identity);
    ~ClientSession() override;

    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // What the listener counts of a native connection: told on the session queue once its
    // handshake has ended (done, failed or cut short), `through` when it was done; the place its
    // descriptor takes, kept until the socket itself is closed, after the session's end if its
    // link still closes.
    struct ListenerHooks {
        std::function<void(bool through)> handshakeEnded;
        std::shared_ptr<void> place;
    };
    // Session queue, before start.
    void setListenerHooks(ListenerHooks hooks);

    // Called once by the creator right after handing the session to its owner.
    void start();
    // Sends the farewell and closes the link once it has gone out (at the latest shortly after);
    // the session ends when the closed link ends its reader. Any thread.
    void farewell(const std::string& reason, const std::optional<std::string>& message = std::nullopt);
    // Ends the session on its queue. Any thread; later calls do nothing.
    void close();

    // The send path, any thread; its flow control is the SendPath's.
    void send(Bytes message) override;
    void send(Bytes message, std::optional<std::uint64_t> probe);
    void sendProbe() override;
    bool mayProceed(std::uint16_t stream, std::int64_t limit, std::function<void()> resume) override;
    std::optional<std::int64_t> suggestedBitrate() override;
    bool takesFrame(bool isKey) override;
    std::int64_t bytesInFlight();
    // The stream codec the host chose (main queue).
    Codec codec() const override { return codec_; }
    void setCodec(Codec codec) { codec_ = codec; }

    // Main queue: the owner that receives reports, set when the host controller admits the session.
    void setHost(std::weak_ptr<SessionHost> host);
    // Main queue. Setting the greeting also raises the flag the idle check reads on the session queue.
    const std::optional<Greeting>& hello() const { return hello_; }
    void setHello(Greeting greeting);
    // Main queue. Set just before the paired welcome or the successful pairing outcome is sent: from
    // then on the paired client's messages reach the host.
    bool paired() const { return paired_; }
    void setPaired(bool paired);

    const ID id;
    // The id in the usual UUID text form (upper-case hex, 8-4-4-4-12), as the host shows it.
    std::string idText() const;
    const Nonce nonce;
    const Identity identity;
    const Clock::time_point born;

    // Main queue: the key the client proved, over TLS or in band; none until it has.
    std::optional<Fingerprint> clientFingerprint;

    // The link's description for log lines; before a native link's handshake, the peer's endpoint.
    std::string description() const;
    // A line about this connection: a paired session's draws on its device's share of the log, any
    // other's on the share that peers not yet paired have together. Any thread.
    void logConnection(std::string_view line);
    // The link, once there is one (a native session's appears when its handshake is done).
    std::shared_ptr<ByteLink> link() const;
    bool isNative() const { return native_; }

    friend bool operator==(const ClientSession& a, const ClientSession& b) { return a.id == b.id; }

    // A copy of the send path's state, for tests.
    SendPath::State sendState() { return sendPath_.state(); }

private:
    struct Passkey {};

public:
    ClientSession(Passkey, Environment environment, Identity identity, bool native);

private:
    // Seconds on the session queue's clock, which never jumps.
    double seconds() const;

    // Session queue.
    void startOnQueue();
    void linkReady(std::shared_ptr<ByteLink> link);
    void begin();
    void scheduleIdleCheck();
    void dispatch(const Header& header, Bytes body);
    void dispatchInput(std::uint16_t stream, ByteView body);
    void readerEnded(const Reader::End& end);
    void idleCheck();
    void greet(ByteView body);
    void identify(ByteView body);
    void attest(ByteView body);
    void end();
    void closeLink();
    void handshakeEnded(bool through = false);
    void farewellWritten(const std::shared_ptr<bool>& written);

    // Everything the session hands the main queue goes through its inbox, in order and a share at
    // a time; past the inbox's bound the session stops reading its peer until there is room.
    void toMain(SessionInbox::Task task);
    void resumeReading();
    void report(std::function<void(SessionHost&, const std::shared_ptr<ClientSession>&)> call);
    // As report, but the call is dropped when the session is no longer paired by the time it runs.
    void reportPaired(std::function<void(SessionHost&, const std::shared_ptr<ClientSession>&)> call);

    // Main queue.
    void deliver(const PointerMoves::Moves& moves);

    // Any thread.
    void recheck();
    // `done` runs once the link has taken the message (or it was dropped), on any thread.
    void sendMessage(Bytes message, std::optional<std::uint64_t> probe, std::function<void()> done);

    Environment environment_;
    const bool native_;
    // Set once: before start for a given link, when the handshake is done for a native one.
    mutable std::mutex linkLock_;
    std::shared_ptr<ByteLink> link_;
    // Native sessions before start: the accepted connection and the listener's TLS settings.
    std::optional<boost::asio::ip::tcp::socket> connection_;
    std::string endpoint_;  // the accepted connection's peer, until the link exists
    std::shared_ptr<TLSContext> tls_;

    // Session queue.
    // The link while its handshake runs, to cut it short.
    std::weak_ptr<TCPLink> handshaking_;
    ListenerHooks listenerHooks_;
    std::shared_ptr<Reader> reader_;
    // The reader waits for room in the inbox; the peer counts as heard meanwhile.
    bool readingHeld_ = false;
    Clock::time_point lastHeard_;
    CancelHandle idleTimer_;
    bool ended_ = false;
    bool started_ = false;
    KeyProof keyProof_;
    bool linkClosed_ = false;
    // A farewell was queued: the link closes once it went out, or after the fallback delay. Pair
    // messages are no longer reported from then on.
    std::atomic<bool> closing_{false};
    // The peer left more than unsentLimit bytes unread; the session is being closed.
    std::atomic<bool> overflowed_{false};

    // Main queue.
    std::weak_ptr<SessionHost> host_;
    std::optional<Greeting> hello_;
    bool paired_ = false;
    Codec codec_ = Codec::hevc;

    // Read on the session queue: mirrors of hello_ and paired_.
    std::atomic<bool> greeted_{false};
    std::atomic<bool> pairedMirror_{false};

    // Any thread; each guards itself with a lock of its own, never held while calling out.
    const std::shared_ptr<SessionInbox> inbox_;
    SendPath sendPath_;
    PointerMoves moves_;
};

}  // namespace Pravio
