#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "shared/base/SerialQueue.h"
#include "shared/net/Reader.h"
#include "shared/net/TCPLink.h"
#include "viewing/Found.h"

namespace Pravio {

// One dial of a host link, on the viewer's network queue: it resolves the endpoint, connects over
// TLS, answers pings, keeps the host's session alive with pings of its own and reads framed
// messages. Messages handed to send before the handshake is done wait and go out first, in order,
// so the greeting is the first thing the host reads. The host link owns it on the main thread and
// compares it with its current connection to ignore what a replaced one reports.
class HostConnection : public std::enable_shared_from_this<HostConnection> {
public:
    using Clock = std::chrono::steady_clock;

    // All run on the network queue. Exactly one of onFailed and onReady runs, unless the connection
    // is cancelled first; onMessage and onEnd only after onReady.
    // Each is told which connection it hears from.
    struct Handlers {
        std::function<void(HostConnection&, std::error_code)> onFailed;
        std::function<void(HostConnection&, std::optional<Fingerprint> host)> onReady;
        // Every message but ping, which the connection answers itself.
        std::function<void(HostConnection&, const Header&, Bytes body)> onMessage;
        std::function<void(HostConnection&, const Reader::End&)> onEnd;
    };

    // The reader's limits: a video frame may be large, anything else is bounded tighter.
    static std::int64_t bodyLimit(const Header& header);

    static constexpr auto firstPing = std::chrono::seconds(1);
    static constexpr auto pingInterval = std::chrono::seconds(2);
    // A host that sends pings faster than it reads our answers gets no more pongs until the bytes we
    // have not yet written drop back under this, so it can't make us queue without end.
    static constexpr std::size_t pongInFlightLimit = 4194304;
    // How long a close waits for a farewell that is still being written.
    static constexpr auto farewellGrace = std::chrono::seconds(2);
    // How long one message's body may take once its header has arrived: a host that trickles a
    // frame would otherwise hold the stream at its last picture for good. The silence a host
    // allows a client; far more than an honest frame needs.
    static constexpr Clock::duration messageTimeLimit = std::chrono::seconds(15);

    static std::shared_ptr<HostConnection> make(SerialQueue& queue, Endpoint endpoint,
                                                std::shared_ptr<TLSContext> tls, Handlers handlers,
                                                Clock::duration messageLimit = messageTimeLimit);

    // Any thread; once.
    void start();
    // Any thread; messages go out in the order of the calls. A farewell is never cut off by cancel:
    // the link closes once its write completed, or after farewellGrace.
    void send(Bytes message, bool isFarewell = false);
    // Any thread: nothing is delivered afterwards; the link closes cleanly (TLS close_notify) once
    // queued farewells are written. Messages still waiting for the handshake are dropped.
    void cancel();

    const Endpoint& endpoint() const { return endpoint_; }

private:
    struct Passkey {};

public:
    HostConnection(Passkey, SerialQueue& queue, Endpoint endpoint, std::shared_ptr<TLSContext> tls,
                   Handlers handlers, Clock::duration messageLimit);

private:
    struct Outgoing {
        Bytes message;
        bool isFarewell = false;
    };

    void resolved(std::vector<asio::ip::tcp::endpoint> targets);
    void dialNext();
    void dialed(std::shared_ptr<TCPLink> link, std::error_code error);
    void fail(std::error_code error);
    void write(Outgoing outgoing);
    void onMessage(const Header& header, Bytes body);
    void schedulePing(Clock::duration delay);
    void bodyStarted();
    void closeLink();

    SerialQueue& queue_;
    const Endpoint endpoint_;
    const std::shared_ptr<TLSContext> tls_;
    Handlers handlers_;
    const Clock::duration messageLimit_;

    // Everything below is touched on the queue only.
    Clock::time_point deadline_{};
    asio::ip::tcp::resolver resolver_;
    asio::steady_timer resolveTimer_;
    std::vector<asio::ip::tcp::endpoint> targets_;
    std::size_t nextTarget_ = 0;
    std::error_code lastError_;
    std::shared_ptr<TCPLink> link_;
    std::shared_ptr<Reader> reader_;
    std::deque<Outgoing> waiting_;
    asio::steady_timer pingTimer_;
    asio::steady_timer closeTimer_;
    asio::steady_timer bodyTimer_;
    // When the body being read began; none between messages.
    std::optional<Clock::time_point> bodySince_;
    std::size_t inFlight_ = 0;
    int farewellsInFlight_ = 0;
    bool finished_ = false;  // onFailed or onReady has run
    bool cancelled_ = false;
    bool closed_ = false;
};

}  // namespace Pravio
