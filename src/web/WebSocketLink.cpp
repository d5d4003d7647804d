/*
 * Carries a plain byte stream over WebSocket frames. Inbound bytes collect in raw_, parseFrames
 * moves data payloads to inbox_, and serve hands them to the one waiter that receive stored; the
 * connection is read only while a waiter is unsatisfied, so a slow consumer slows the peer.
 * Outbound frames from any thread enter outbox_ under sendMutex_ and reach the connection from the
 * queue. The rest of the state belongs to the queue. Closing sends a close frame, runs the close
 * callbacks once, lets the waiter drain what is held, and ends the connection after a delay.
 */
#include "web/WebSocketLink.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "shared/base/QueueCheck.h"
#include "web/WebSocketFrame.h"

namespace Pravio {
namespace {

// The first `count` characters of UTF-8 text (a character is a lead byte and its continuations).
std::string_view firstCharacters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    std::size_t characters = 0;
    while (at < text.size()) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            // Stopping only at the lead byte of the next character keeps the last one whole: for
            // two characters of "aéb" the result is three bytes, since é takes two.
            if (characters == count) {
                break;
            }
            ++characters;
        }
        ++at;
    }
    return text.substr(0, at);
}

}  // namespace

std::shared_ptr<WebSocketLink> WebSocketLink::make(SerialQueue& queue, std::shared_ptr<ByteLink> connection,
                                                   Bytes rest) {
    return std::make_shared<WebSocketLink>(Passkey{}, queue, std::move(connection), std::move(rest));
}

// Bytes in rest are decoded by the first receive that needs them, before the connection is read.
// The description comes through connection_ because the parameter has already been moved from.
WebSocketLink::WebSocketLink(Passkey, SerialQueue& queue, std::shared_ptr<ByteLink> connection, Bytes rest)
    : queue_(queue),
      executor_(queue.context().get_executor()),
      connection_(std::move(connection)),
      description_(connection_->description() + " (browser)"),
      raw_(std::move(rest)) {}

WebSocketLink::~WebSocketLink() {
    // Nobody can read or write it any more; the connection would otherwise wait on its peer.
    connection_->close();
}

void WebSocketLink::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
    asio::dispatch(executor_,
                   [self = shared_from_this(), minimum, maximum, handler = std::move(handler)]() mutable {
                       self->waiter_ = Waiter{minimum, maximum, std::move(handler)};
                       self->pump();
                   });
}

void WebSocketLink::send(Bytes data, SendHandler handler) {
    writeFrame(WebSocketFrame::binary, std::move(data), std::move(handler));
}

void WebSocketLink::writeFrame(std::uint8_t opcode, Bytes payload, SendHandler completion) {
    // Each frame is one send of its own, header and payload together: nothing written by another
    // thread, or inline on the queue, can land between them.
    Bytes frame = WebSocketFrame::header(opcode, payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    bool first = false;
    {
        std::lock_guard lock(sendMutex_);
        // Only the send that finds the outbox empty posts a flush. Three sends before it runs
        // share that one flush, and the swap in flushOutbox makes the next send post again.
        first = outbox_.empty();
        outbox_.push_back({std::move(frame), std::move(completion)});
    }
    // The connection takes frames only on the queue, in the order they were queued here: one
    // queued from the queue itself doesn't overtake one queued earlier from another thread.
    if (first) {
        asio::post(executor_, [self = shared_from_this()] { self->flushOutbox(); });
    }
}

// The frames are sent after the lock is released, so a completion that runs inline and sends again
// can't deadlock on sendMutex_. What it queues waits for a later flush and keeps its order.
void WebSocketLink::flushOutbox() {
    std::deque<Outgoing> frames;
    {
        std::lock_guard lock(sendMutex_);
        frames.swap(outbox_);
    }
    for (auto& frame : frames) {
        connection_->send(std::move(frame.bytes), std::move(frame.completion));
    }
}

void WebSocketLink::close() {
    asio::dispatch(executor_, [self = shared_from_this()] { self->closeNormally(); });
}

void WebSocketLink::closeNormally() {
    if (closed_) {
        return;
    }
    sendClose(normalClosure);
    markClosed();
}

// The code goes high byte first, so 4404 becomes 0x11, 0x34. This leaves closed_ alone;
// closeNormally and violation call markClosed right after it.
void WebSocketLink::sendClose(std::uint16_t code, std::string_view reason) {
    PRAVIO_DCHECK_ON(queue_);
    Bytes payload{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    const auto text = firstCharacters(reason, 100);
    payload.insert(payload.end(), text.begin(), text.end());
    writeFrame(WebSocketFrame::close, std::move(payload), endConnectionLater());
}

void WebSocketLink::markClosed() {
    PRAVIO_DCHECK_ON(queue_);
    if (closed_) {
        return;
    }
    // Set before the callbacks run, so one that closes the link again finds nothing to do. Taking
    // onClose_ out first also releases what the callbacks hold once they have run.
    closed_ = true;
    if (auto onClose = std::exchange(onClose_, nullptr)) {
        onClose();
    }
    pump();
}

// Callbacks run in the order they were added, each new one wrapping those before it. They must be
// added before the link closes, because markClosed runs them just once.
void WebSocketLink::addOnClose(std::function<void()> onClose) {
    PRAVIO_DCHECK_ON(queue_);
    if (!onClose_) {
        onClose_ = std::move(onClose);
        return;
    }
    onClose_ = [first = std::move(onClose_), second = std::move(onClose)] {
        first();
        second();
    };
}

// Held bytes are served first, then the end, and only then is more decoded or read. A close found
// by parseFrames calls back into this method through markClosed; closed_ is set by then, so the
// inner call returns before parsing again, but it may have used up the waiter, hence the second
// test of waiter_.
void WebSocketLink::pump() {
    if (!waiter_) {
        return;
    }
    if (serveIfSatisfied()) {
        return;
    }
    if (closed_) {
        serve();
        return;
    }
    parseFrames();
    if (waiter_ && serveIfSatisfied()) {
        return;
    }
    if (closed_) {
        // A violation found while decoding closed the link: what came before it, then the end.
        if (waiter_) {
            serve();
        }
        return;
    }
    readConnection();
}

bool WebSocketLink::serveIfSatisfied() {
    const std::size_t held = inbox_.size() - inboxAt_;
    // A minimum of 0 counts as 1, so an empty result is delivered only together with the end flag.
    if (held >= std::max<std::size_t>(waiter_->minimum, 1)) {
        serve();
        return true;
    }
    return false;
}

// Hands the waiter up to its maximum from the inbox; the end flag once the link is closed and
// nothing is left.
void WebSocketLink::serve() {
    // The waiter is cleared before its handler is posted, so the handler can call receive again.
    // With 10 bytes held on a closed link and a maximum of 4, successive receives get 4, 4 and 2
    // bytes, and only the last carries the end flag.
    Waiter waiter = std::move(*waiter_);
    waiter_.reset();
    const std::size_t held = inbox_.size() - inboxAt_;
    const std::size_t count = std::min(std::max<std::size_t>(waiter.maximum, 1), held);
    Bytes data;
    if (count == held && inboxAt_ == 0) {
        data = std::exchange(inbox_, {});
    } else {
        data.assign(inbox_.begin() + static_cast<std::ptrdiff_t>(inboxAt_),
                    inbox_.begin() + static_cast<std::ptrdiff_t>(inboxAt_ + count));
        inboxAt_ += count;
        if (inboxAt_ == inbox_.size()) {
            inbox_.clear();
            inboxAt_ = 0;
        }
    }
    const bool ended = closed_ && inbox_.size() == inboxAt_;
    asio::post(executor_, [handler = std::move(waiter.handler), data = std::move(data), ended]() mutable {
        handler(std::move(data), ended, {});
    });
}

void WebSocketLink::readConnection() {
    if (closed_ || reading_) {
        return;
    }
    reading_ = true;
    // The weak pointer keeps a pending read from holding the link alive, so dropping the link
    // still runs the destructor, which closes the connection.
    connection_->receive(1, readSize,
                         [weak = weak_from_this()](Bytes data, bool isComplete, std::error_code error) {
                             if (auto self = weak.lock()) {
                                 self->readCompleted(std::move(data), isComplete, error);
                             }
                         });
}

void WebSocketLink::readCompleted(Bytes data, bool isComplete, std::error_code error) {
    reading_ = false;
    if (raw_.empty()) {
        raw_ = std::move(data);
    } else {
        raw_.insert(raw_.end(), data.begin(), data.end());
    }
    // Decoding comes before markClosed, so data that arrives together with the end or an error is
    // in the inbox before the waiter can be told of the end. The error itself isn't passed on: the
    // reader sees a plain end.
    parseFrames();
    if (isComplete || error) {
        markClosed();
        parseFrames();
    }
    pump();
}

void WebSocketLink::parseFrames() {
    while (decoding_ && raw_.size() - rawAt_ >= 2) {
        const auto decoded = WebSocketFrame::decode(std::span(raw_).subspan(rawAt_));
        if (decoded.status == WebSocketFrame::Status::needMore) {
            break;
        }
        if (decoded.status != WebSocketFrame::Status::frame) {
            violation(decoded.status == WebSocketFrame::Status::tooLarge ? messageTooBig : protocolError);
            break;
        }
        // Advance at once, since decode has already unmasked these bytes. The payload still points
        // into raw_, which must not change until the switch is done.
        rawAt_ += decoded.consumed;
        const auto payload = decoded.payload;
        switch (decoded.opcode) {
            case WebSocketFrame::continuation:
            case WebSocketFrame::text:
            case WebSocketFrame::binary:
                inbox_.insert(inbox_.end(), payload.begin(), payload.end());
                break;
            case WebSocketFrame::ping:
                // One pong is outstanding at a time. Pings that arrive before its send completes
                // get no answer, so a peer that pings without reading can't fill the outbox.
                if (!pongPending_) {
                    pongPending_ = true;
                    writeFrame(WebSocketFrame::pong, Bytes(payload.begin(), payload.end()),
                               [weak = weak_from_this()](std::error_code) {
                                   if (auto self = weak.lock()) {
                                       self->pongPending_ = false;
                                   }
                               });
                }
                break;
            case WebSocketFrame::close:
                decoding_ = false;
                // Only the two code bytes are echoed, without the reason; an empty close gets an
                // empty one back.
                writeFrame(WebSocketFrame::close,
                           Bytes(payload.begin(), payload.begin() + std::min<std::size_t>(2, payload.size())),
                           endConnectionLater());
                markClosed();
                break;
            default:
                break;  // pongs and unknown opcodes carry nothing for us
        }
    }
    if (rawAt_ == raw_.size()) {
        raw_.clear();
        // Moving the remainder only when at least half is consumed keeps copying in proportion to
        // the input: with 100 bytes, 60 consumed moves 40 down, while 30 consumed moves nothing.
        rawAt_ = 0;
    } else if (rawAt_ > 0 && rawAt_ * 2 >= raw_.size()) {
        raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(rawAt_));
        rawAt_ = 0;
    }
}

// The completion of a close frame's write: the connection ends closeLinger later. It holds the
// connection, not the link, so a link dropped meanwhile still ends it.
ByteLink::SendHandler WebSocketLink::endConnectionLater() const {
    return [executor = executor_, connection = connection_](std::error_code) {
        auto timer = std::make_shared<asio::steady_timer>(executor, closeLinger);
        // The handler holds the timer because destroying it would cancel the wait. The write's own
        // error is ignored, so a failed close frame ends the connection the same way.
        timer->async_wait([timer, connection](const boost::system::error_code&) { connection->close(); });
    };
}

void WebSocketLink::violation(std::uint16_t code) {
    // Decoding stops for good, because after a bad header the start of the next frame can't be
    // known.
    decoding_ = false;
    sendClose(code);
    markClosed();
}

}  // namespace Pravio
