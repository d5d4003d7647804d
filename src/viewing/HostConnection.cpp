/*
 * Drives one connection through steps on one queue: start gets addresses, resolved and dialNext
 * try them in turn under a shared deadline, and dialed either moves on or takes the link, flushes
 * what waited and starts the reader. finished_ marks that the dial has its outcome and cancelled_
 * silences what comes later, so callbacks that may run late check them. write counts the bytes and
 * farewells in flight, which decides when pongs are withheld and when a cancelled connection may
 * close its link.
 */
#include "viewing/HostConnection.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include "shared/base/QueueCheck.h"
#include "shared/net/TLSError.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Protocol.h"

namespace Pravio {

using tcp = asio::ip::tcp;

// Compares the raw type code, so a type this build doesn't know gets the ordinary message limit.
std::int64_t HostConnection::bodyLimit(const Header& header) {
    return header.rawType == code(MessageType::videoFrame) ? maxVideoFrameBody : maxMessageBody;
}

std::shared_ptr<HostConnection> HostConnection::make(SerialQueue& queue, Endpoint endpoint,
                                                     std::shared_ptr<TLSContext> tls, Handlers handlers,
                                                     Clock::duration messageLimit) {
    return std::make_shared<HostConnection>(Passkey{}, queue, std::move(endpoint), std::move(tls),
                                            std::move(handlers), messageLimit);
}

HostConnection::HostConnection(Passkey, SerialQueue& queue, Endpoint endpoint,
                               std::shared_ptr<TLSContext> tls, Handlers handlers,
                               Clock::duration messageLimit)
    : queue_(queue),
      endpoint_(std::move(endpoint)),
      tls_(std::move(tls)),
      handlers_(std::move(handlers)),
      messageLimit_(messageLimit),
      resolver_(queue.context()),
      resolveTimer_(queue.context()),
      pingTimer_(queue.context()),
      closeTimer_(queue.context()),
      bodyTimer_(queue.context()) {}

void HostConnection::start() {
    queue_.post([self = shared_from_this()] {
        if (self->cancelled_) {
            return;
        }
        // The whole dial, name lookup included, has the one connection time-out.
        self->deadline_ = Clock::now() + TCPLink::connectTimeout;
        boost::system::error_code parseError;
        // Parsing succeeds only for a numeric address, which needs no lookup; a name goes on to
        // the resolver.
        const auto address = asio::ip::make_address(self->endpoint_.host, parseError);
        if (!parseError) {
            self->resolved({tcp::endpoint(address, self->endpoint_.port)});
            return;
        }
        // Asio resolves an empty host to the loopback address, so without this check the dial
        // would go to this machine.
        if (self->endpoint_.host.empty()) {
            self->fail(std::make_error_code(std::errc::invalid_argument));
            return;
        }
        self->resolveTimer_.expires_at(self->deadline_);
        // Asio has no time limit for a lookup, so this timer cancels it at the deadline. The
        // lookup then ends with operation_aborted, which its handler reports as timed out.
        self->resolveTimer_.async_wait([weak = std::weak_ptr(self)](const boost::system::error_code& error) {
            if (auto self = weak.lock(); self && !error) {
                self->resolver_.cancel();
            }
        });
        self->resolver_.async_resolve(
            self->endpoint_.host, std::to_string(self->endpoint_.port), tcp::resolver::numeric_service,
            [self](const boost::system::error_code& error, const tcp::resolver::results_type& results) {
                self->resolveTimer_.cancel();
                // cancel aborts the lookup as well; testing this first keeps that abort from being
                // reported as a time-out.
                if (self->cancelled_) {
                    return;
                }
                if (error) {
                    self->fail(error == asio::error::operation_aborted
                                   ? std::make_error_code(std::errc::timed_out)
                                   : std::error_code(error));
                    return;
                }
                std::vector<tcp::endpoint> targets;
                for (const auto& entry : results) {
                    targets.push_back(entry.endpoint());
                }
                self->resolved(std::move(targets));
            });
    });
}

void HostConnection::resolved(std::vector<tcp::endpoint> targets) {
    PRAVIO_DCHECK_ON(queue_);
    targets_ = std::move(targets);
    nextTarget_ = 0;
    // The error reported when the list is empty; a failed attempt replaces it with its own.
    lastError_ = std::make_error_code(std::errc::host_unreachable);
    dialNext();
}

void HostConnection::dialNext() {
    // Each attempt gets the time still left, not a fresh limit: if 10 s were allowed and the first
    // address used 4 s, the second would have 6 s.
    const auto remaining = deadline_ - Clock::now();
    if (nextTarget_ >= targets_.size() || remaining <= Clock::duration::zero()) {
        fail(remaining <= Clock::duration::zero() ? std::make_error_code(std::errc::timed_out) : lastError_);
        return;
    }
    const tcp::endpoint target = targets_[nextTarget_++];
    TCPLink::dial(
        queue_, target, tls_,
        [self = shared_from_this()](std::shared_ptr<TCPLink> link, std::error_code error) {
            self->dialed(std::move(link), error);
        },
        remaining);
}

void HostConnection::dialed(std::shared_ptr<TCPLink> link, std::error_code error) {
    PRAVIO_DCHECK_ON(queue_);
    // cancel can't close an attempt that is still under way, because link_ is empty until here. A
    // link that arrives after it is closed on the spot.
    if (cancelled_) {
        if (link) {
            link->close();
        }
        return;
    }
    if (error || !link) {
        lastError_ = error;
        // Another address of the same name may answer; a host that showed the wrong key did answer.
        if (error != TLSError::peerKeyRefused && nextTarget_ < targets_.size()) {
            dialNext();
        } else {
            fail(error);
        }
        return;
    }
    link_ = std::move(link);
    // Set before the flush and the handlers, so fail reports nothing from here on.
    finished_ = true;
    // Written directly in this queue turn; going through send would post them again, behind
    // messages that are already queued.
    for (auto& outgoing : std::exchange(waiting_, {})) {
        write(std::move(outgoing));
    }
    // The connection owns the reader, so strong references in the reader's callbacks would keep
    // both alive in a circle.
    std::weak_ptr<HostConnection> weak = shared_from_this();
    reader_ = Reader::make(
        link_, &HostConnection::bodyLimit,
        [weak](const Header& header, Bytes body) {
            if (auto self = weak.lock()) {
                self->onMessage(header, std::move(body));
            }
        },
        [weak](const Reader::End& end) {
            if (auto self = weak.lock(); self && !self->cancelled_) {
                self->bodyTimer_.cancel();
                if (self->handlers_.onEnd) {
                    self->handlers_.onEnd(*self, end);
                }
            }
        });
    reader_->setOnBodyStart([weak](const Header&) {
        if (auto self = weak.lock()) {
            self->bodyStarted();
        }
    });
    if (handlers_.onReady) {
        handlers_.onReady(*this, link_->peerFingerprint());
    }
    // Reading starts only after onReady has run, which keeps messages and the end from being
    // reported ahead of it.
    reader_->start();
    schedulePing(firstPing);
}

// The first outcome wins: after a success, a failure or a cancel this does nothing.
void HostConnection::fail(std::error_code error) {
    if (finished_ || cancelled_) {
        return;
    }
    finished_ = true;
    waiting_.clear();
    if (handlers_.onFailed) {
        handlers_.onFailed(*this, error);
    }
}

void HostConnection::send(Bytes message, bool isFarewell) {
    queue_.post([self = shared_from_this(), outgoing = Outgoing{std::move(message), isFarewell}]() mutable {
        if (self->cancelled_) {
            return;
        }
        // Without a link, a message waits while the dial is still open and is dropped once the
        // dial has failed.
        if (!self->link_) {
            if (!self->finished_) {
                self->waiting_.push_back(std::move(outgoing));
            }
            return;
        }
        self->write(std::move(outgoing));
    });
}

void HostConnection::write(Outgoing outgoing) {
    PRAVIO_DCHECK_ON(queue_);
    // Size and flag are read before the message is moved into the link; the completion needs them
    // to take back exactly what was counted.
    const std::size_t size = outgoing.message.size();
    const bool isFarewell = outgoing.isFarewell;
    inFlight_ += size;
    farewellsInFlight_ += isFarewell ? 1 : 0;
    link_->send(std::move(outgoing.message), [weak = weak_from_this(), size, isFarewell](std::error_code) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The counts drop after a failed write just as after a good one.
        self->inFlight_ -= size;
        // The last farewell to finish after a cancel closes the link. With two in flight, the
        // first completion leaves 1 and closes nothing.
        if (isFarewell && --self->farewellsInFlight_ == 0 && self->cancelled_) {
            self->closeLink();
        }
    });
}

void HostConnection::bodyStarted() {
    PRAVIO_DCHECK_ON(queue_);
    bodySince_ = Clock::now();
    // Setting a new expiry aborts a wait that is still pending; its handler then sees an error and
    // returns.
    bodyTimer_.expires_after(messageLimit_);
    bodyTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        // A wait that ran out just as its message completed finds the next one's start fresh.
        if (!self || error || self->cancelled_ || !self->bodySince_ ||
            Clock::now() - *self->bodySince_ < self->messageLimit_) {
            return;
        }
        self->bodySince_.reset();
        self->reader_->stop();
        if (self->handlers_.onEnd) {
            self->handlers_.onEnd(
                *self, {Reader::End::Kind::closed, std::make_error_code(std::errc::timed_out), {}});
        }
    });
}

void HostConnection::onMessage(const Header& header, Bytes body) {
    PRAVIO_DCHECK_ON(queue_);
    if (cancelled_) {
        return;
    }
    // bodySince_ is cleared along with the timer because an expired wait may already have its
    // handler queued, where cancelling the timer can't stop it.
    if (bodySince_) {
        bodySince_.reset();
        bodyTimer_.cancel();
    }
    if (header.rawType == code(MessageType::ping)) {
        // Answered here at once, whatever the main thread is doing, unless our own output is stuck.
        if (link_ && inFlight_ <= pongInFlightLimit) {
            write({frame(MessageType::pong, 0, false, body), false});
        }
        return;
    }
    if (handlers_.onMessage) {
        handlers_.onMessage(*this, header, std::move(body));
    }
}

// Each ping arranges the next, so they go out about 1, 3 and 5 s after the link is ready. The
// chain ends at the first wait that finds the connection gone or cancelled.
void HostConnection::schedulePing(Clock::duration delay) {
    pingTimer_.expires_after(delay);
    pingTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!self || error || self->cancelled_ || !self->link_) {
            return;
        }
        self->write({frame(MessageType::ping, 0, false, pingBody(nowMicros())), false});
        self->schedulePing(pingInterval);
    });
}

// Goes through the same queue as send, so a farewell sent just before this is already being
// written when the farewell count is read below.
void HostConnection::cancel() {
    queue_.post([self = shared_from_this()] {
        if (self->cancelled_) {
            return;
        }
        // Set before the lookup and timers are cancelled, because their handlers still run after
        // that and check this flag.
        self->cancelled_ = true;
        self->waiting_.clear();
        self->resolver_.cancel();
        self->resolveTimer_.cancel();
        self->pingTimer_.cancel();
        self->bodyTimer_.cancel();
        if (self->reader_) {
            self->reader_->stop();
        }
        if (!self->link_) {
            return;
        }
        if (self->farewellsInFlight_ == 0) {
            self->closeLink();
            return;
        }
        self->closeTimer_.expires_after(farewellGrace);
        // The strong reference keeps the connection alive through the grace time even when its
        // owner has let go of it.
        self->closeTimer_.async_wait([self](const boost::system::error_code&) { self->closeLink(); });
    });
}

void HostConnection::closeLink() {
    PRAVIO_DCHECK_ON(queue_);
    // This can be reached twice: cancelling closeTimer_ below makes its handler run, which calls
    // here again and finds closed_ set.
    if (closed_ || !link_) {
        return;
    }
    closed_ = true;
    closeTimer_.cancel();
    link_->close();
}

}  // namespace Pravio
