/*
 * Plays the peer's side of a stream from memory. feed and finish supply bytes and the end, receive
 * records what is wanted, and serve matches the two whichever comes first. Each receive is
 * answered once, so a reader must ask again for the rest.
 */
#include "support/MemoryLink.h"

#include <algorithm>

namespace Pravio::Testing {

void MemoryLink::feed(ByteView bytes) {
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    serve();
}

void MemoryLink::finish(std::error_code error) {
    finished_ = true;
    finishError_ = error;
    serve();
}

void MemoryLink::receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) {
    requests.emplace_back(minimum, maximum);
    // Raising a minimum of 0 to 1 keeps such a receive waiting for data instead of completing
    // empty on an open stream.
    want_ = {std::max<std::size_t>(minimum, 1), maximum};
    handler_ = std::move(handler);
    serve();
}

void MemoryLink::send(Bytes data, SendHandler handler) {
    sent.push_back(std::move(data));
    if (handler) {
        executor_.post([handler = std::move(handler)] { handler({}); });
    }
}

void MemoryLink::close() {
    closed = true;
    finished_ = true;
    serve();
}

void MemoryLink::serve() {
    if (!want_ || !handler_) {
        return;
    }
    auto [minimum, maximum] = *want_;
    // A real stream hands over fewer than the minimum only once it has ended.
    if (!finished_ && incoming_.size() < minimum) {
        return;
    }
    std::size_t take = maximum;
    if (!splits_.empty()) {
        // With splits {3, 1}, a minimum of 2, a maximum of 8 and plenty of bytes, successive
        // receives get 3, 2 and 3.
        take = std::clamp(splits_[nextSplit_ % splits_.size()], minimum, maximum);
    }
    take = std::min(take, incoming_.size());
    if (!splits_.empty()) {
        ++nextSplit_;
    }
    Bytes data(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(take));
    incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(take));
    // The end and its error come only with the last bytes: if 5 remain and the maximum is 4, the
    // first receive gets 4 without the end, the second gets 1 with it.
    const bool ended = finished_ && incoming_.empty();
    want_.reset();
    auto handler = std::move(handler_);
    handler_ = nullptr;
    executor_.post([handler = std::move(handler), data = std::move(data), ended,
                    error = ended ? finishError_ : std::error_code{}]() mutable {
        handler(std::move(data), ended, error);
    });
}

}  // namespace Pravio::Testing
