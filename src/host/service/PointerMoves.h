#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "shared/messages/Input.h"

namespace Pravio {

// The pointer moves a client sent between two visits of the main queue, newest per stream: a flood
// of moves reaches the host at most once per stream per visit, and any other input takes the moves
// before it along, so a click never overtakes the move that led to it.
//
// Threads: any; one lock guards the moves.
class PointerMoves {
public:
    using Moves = std::map<std::uint16_t, Input>;

    // Keeps `move` as the newest of its stream. Gives the number of a delivery the caller must queue
    // when none is on its way yet.
    std::optional<std::uint64_t> add(std::uint16_t stream, Input move);
    // The queued delivery `delivery`: the moves kept since, or none when another input has taken
    // them along meanwhile.
    Moves deliver(std::uint64_t delivery);
    // Every move kept, for another input to take along; the queued delivery comes to nothing.
    Moves take();

private:
    std::mutex lock_;
    // Guarded by lock_.
    Moves pending_;
    bool queued_ = false;
    std::uint64_t delivery_ = 0;
};

}  // namespace Pravio
