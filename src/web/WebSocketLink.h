#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/SerialQueue.h"
#include "shared/net/ByteLink.h"

namespace Pravio {

// A ByteLink over one browser's WebSocket (server side, base framing, no extensions): the payloads
// of the browser's data frames, joined in arrival order, are the stream it receives; each send
// goes out as one binary frame. Client sessions run over it exactly as over a TLS link.
//
// Everything but send runs on the queue the link was made on (calls from elsewhere hop there);
// completions always run there, never inside the call that started them. send may be called from
// any thread: frames go out whole and in the order of the calls.
class WebSocketLink final : public ByteLink, public std::enable_shared_from_this<WebSocketLink> {
public:
    // One read from the connection takes at most this much.
    static constexpr std::size_t readSize = 524288;
    // How long a close frame we wrote has to reach the browser before the connection is ended.
    static constexpr std::chrono::milliseconds closeLinger{200};

    // Close codes the link sends.
    static constexpr std::uint16_t normalClosure = 1000;
    static constexpr std::uint16_t protocolError = 1002;
    static constexpr std::uint16_t messageTooBig = 1009;

    // `connection` is the TLS connection the upgrade was answered on, owned by the link from now
    // on; `rest` the bytes that followed the request header.
    static std::shared_ptr<WebSocketLink> make(SerialQueue& queue, std::shared_ptr<ByteLink> connection,
                                               Bytes rest);
    ~WebSocketLink() override;

    // ByteLink. A read error of the connection is not passed on: the receiver sees the end of the
    // stream, after every byte that came before. close sends close 1000 once.
    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override;
    void send(Bytes data, SendHandler handler = {}) override;
    void close() override;
    // Always none: a browser proves its key inside the stream, never through the transport.
    std::optional<Fingerprint> peerFingerprint() const override { return std::nullopt; }
    std::string description() const override { return description_; }

    // For the portal and the relay, on the queue.
    // A close frame (code, then the reason's first 100 characters); the connection ends
    // closeLinger after it was written. It neither reads nor sets the closed mark.
    void sendClose(std::uint16_t code, std::string_view reason = {});
    // One unmasked final frame, whatever the link's state; the completion gets the write's error.
    void writeFrame(std::uint8_t opcode, Bytes payload, SendHandler completion = {});
    // Marks the link closed once: fires onClose, then hands a waiting receive what is left and the end.
    void markClosed();
    bool isClosed() const { return closed_; }
    // Runs once, when the link becomes closed; a later call adds to what is already set.
    void addOnClose(std::function<void()> onClose);

private:
    struct Passkey {};
    struct Waiter {
        std::size_t minimum = 0;
        std::size_t maximum = 0;
        ReceiveHandler handler;
    };

public:
    WebSocketLink(Passkey, SerialQueue& queue, std::shared_ptr<ByteLink> connection, Bytes rest);

private:
    void pump();
    bool serveIfSatisfied();
    void serve();
    void readConnection();
    void readCompleted(Bytes data, bool isComplete, std::error_code error);
    void parseFrames();
    void violation(std::uint16_t code);
    void closeNormally();
    SendHandler endConnectionLater() const;

    SerialQueue& queue_;
    asio::any_io_executor executor_;
    std::shared_ptr<ByteLink> connection_;
    std::string description_;
    struct Outgoing {
        Bytes bytes;
        SendHandler completion;
    };
    void flushOutbox();
    // Frames queued from any thread, handed to the connection on the queue in this order.
    std::mutex sendMutex_;
    std::deque<Outgoing> outbox_;

    // Queue only.
    Bytes raw_;
    std::size_t rawAt_ = 0;
    Bytes inbox_;
    std::size_t inboxAt_ = 0;
    std::optional<Waiter> waiter_;
    bool closed_ = false;
    bool reading_ = false;
    // Cleared by a close frame or a violation: what follows it in `raw_` is never decoded.
    bool decoding_ = true;
    // A browser that pings faster than its pongs drain gets no more than one pong in flight.
    bool pongPending_ = false;
    std::function<void()> onClose_;
};

}  // namespace Pravio
