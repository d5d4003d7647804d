/*
 * Keeps the newest move per stream under a lock and numbers the queued deliveries, so one
 * overtaken by take is recognised and returns nothing.
 */
#include "host/service/PointerMoves.h"

#include <utility>

namespace Pravio {

std::optional<std::uint64_t> PointerMoves::add(std::uint16_t stream, Input move) {
    std::lock_guard lock(lock_);
    pending_[stream] = std::move(move);
    if (std::exchange(queued_, true)) {
        return std::nullopt;
    }
    return delivery_;
}

PointerMoves::Moves PointerMoves::deliver(std::uint64_t delivery) {
    std::lock_guard lock(lock_);
    if (delivery != delivery_) {
        return {};
    }
    queued_ = false;
    return std::exchange(pending_, {});
}

PointerMoves::Moves PointerMoves::take() {
    std::lock_guard lock(lock_);
    queued_ = false;
    // Makes the delivery already queued stale, so it can't empty moves added later, which get a
    // delivery of their own.
    ++delivery_;
    return std::exchange(pending_, {});
}

}  // namespace Pravio
