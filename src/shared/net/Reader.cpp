/*
 * Cuts a byte stream into messages by alternating between two reads: a header of fixed size, then
 * its body in pieces until the announced length is reached. Each completion starts the next read,
 * so one receive is outstanding at a time. Stopping and pausing only set flags, which are looked
 * at before a read is started; completions look at the stop flag too. The end is reported once at
 * most.
 */
#include "shared/net/Reader.h"

#include <algorithm>
#include <utility>

#include "shared/wire/Protocol.h"

namespace Pravio {

std::shared_ptr<Reader> Reader::make(std::shared_ptr<ByteLink> link, Limit limit, OnMessage onMessage,
                                     OnEnd onEnd) {
    return std::shared_ptr<Reader>(
        new Reader(std::move(link), std::move(limit), std::move(onMessage), std::move(onEnd)));
}

Reader::Reader(std::shared_ptr<ByteLink> link, Limit limit, OnMessage onMessage, OnEnd onEnd)
    : link_(std::move(link)),
      limit_(std::move(limit)),
      onMessage_(std::move(onMessage)),
      onEnd_(std::move(onEnd)) {}

void Reader::start() {
    requestHeader();
}

void Reader::stop() {
    stopped_ = true;
}

void Reader::pause() {
    paused_ = true;
}

void Reader::resume() {
    paused_ = false;
    // Asks only if a header request was held back. Otherwise a receive may still be outstanding,
    // as after a pause and resume in the middle of a body, and a second one would overlap it.
    if (std::exchange(headerWanted_, false)) {
        requestHeader();
    }
}

void Reader::requestHeader() {
    if (stopped_) {
        return;
    }
    if (paused_) {
        headerWanted_ = true;
        return;
    }
    // The outstanding receive keeps the reader alive until its completion runs.
    link_->receive(headerSize, headerSize,
                   [self = shared_from_this()](Bytes data, bool isComplete, std::error_code error) {
                       self->onHeader(std::move(data), isComplete, error);
                   });
}

void Reader::requestBody() {
    // paused_ isn't looked at here: a body already begun is read to its end and delivered.
    if (stopped_ || !header_) {
        return;
    }
    const auto remaining = static_cast<std::size_t>(header_->length) - buffer_.size();
    // Never asks past the body, so the next header stays in the link. A body of 1200000 bytes
    // takes at least three reads, of at most 524288, 524288 and 151424 bytes.
    link_->receive(1, std::min(remaining, maxPiece),
                   [self = shared_from_this()](Bytes data, bool isComplete, std::error_code error) {
                       self->onBodyPiece(std::move(data), isComplete, error);
                   });
}

void Reader::onHeader(Bytes data, bool isComplete, std::error_code error) {
    if (stopped_) {
        return;
    }
    // Exactly headerSize bytes were asked for, so any other count means the stream ended or
    // failed.
    if (data.size() != headerSize) {
        end({End::Kind::closed, error, {}});
        return;
    }
    const Header header = *Header::decode(data);
    // Checked before the body is asked for or memory is reserved for it. A length equal to the
    // limit passes.
    if (header.length > limit_(header)) {
        end({End::Kind::tooBig, {}, header});
        return;
    }
    // An empty body needs no read: a receive waits for at least one byte, which would belong to
    // the next header.
    if (header.length == 0) {
        onMessage_(header, {});
        if (isComplete || error) {
            end({End::Kind::closed, error, {}});
        } else {
            requestHeader();
        }
        return;
    }
    // A body was announced but the stream is over, so the message is dropped.
    if (isComplete || error) {
        end({End::Kind::closed, error, {}});
        return;
    }
    header_ = header;
    buffer_.clear();
    if (onBodyStart_) {
        onBodyStart_(header);
    }
    requestBody();
}

void Reader::onBodyPiece(Bytes data, bool isComplete, std::error_code error) {
    if (stopped_) {
        return;
    }
    const auto length = static_cast<std::size_t>(header_->length);
    if (!data.empty()) {
        // A body that arrives in one piece is moved instead of copied; otherwise the full length
        // is reserved once, at the first piece.
        if (buffer_.empty() && data.size() == length) {
            buffer_ = std::move(data);
        } else {
            if (buffer_.empty()) {
                buffer_.reserve(length);
            }
            buffer_.insert(buffer_.end(), data.begin(), data.end());
        }
    }
    // Tested before the end of the stream, so a message completed by the last bytes is still
    // delivered.
    if (buffer_.size() >= length) {
        deliver(isComplete, error);
        return;
    }
    if (isComplete || error) {
        header_.reset();
        buffer_ = {};
        end({End::Kind::closed, error, {}});
        return;
    }
    requestBody();
}

void Reader::deliver(bool isComplete, std::error_code error) {
    const Header header = *header_;
    header_.reset();
    Bytes body = std::move(buffer_);
    buffer_ = {};
    onMessage_(header, std::move(body));
    if (isComplete || error) {
        end({End::Kind::closed, error, {}});
    } else {
        requestHeader();
    }
}

void Reader::end(End end) {
    if (onEnd_) {
        // Moved out and cleared before the call, so a second end finds no handler.
        auto onEnd = std::move(onEnd_);
        onEnd_ = nullptr;
        onEnd(end);
    }
}

}  // namespace Pravio
