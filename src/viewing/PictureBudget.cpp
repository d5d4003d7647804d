/*
 * Decides which keyed pictures to give up so that their byte total stays within a limit. One map
 * holds them by key, another by arrival number, and add and remove change both maps and the total
 * together. The caller discards the pictures whose keys add returns.
 */
#include "viewing/PictureBudget.h"

namespace Pravio {

std::vector<PictureBudget::Key> PictureBudget::add(const Key& key, std::size_t bytes) {
    // Removing first keeps the old bytes from counting twice and gives a replacement a new arrival
    // number.
    remove(key);
    if (bytes > budget_) {
        return {key};
    }
    const std::uint64_t arrival = nextArrival_++;
    entries_.emplace(key, Entry{bytes, arrival});
    byArrival_.emplace(arrival, key);
    bytes_ += bytes;

    std::vector<Key> dropped;
    // First the oldest unshown pictures, then, when that is not enough, the oldest shown ones.
    for (const bool dropShown : {false, true}) {
        for (auto next = byArrival_.begin(); bytes_ > budget_ && next != byArrival_.end();) {
            // The new key is passed over: it fits alone, so dropping others is enough.
            if (next->second == key || shown_.contains(next->second) != dropShown) {
                ++next;
                continue;
            }
            const auto entry = entries_.find(next->second);
            bytes_ -= entry->second.bytes;
            dropped.push_back(next->second);
            entries_.erase(entry);
            next = byArrival_.erase(next);
        }
    }
    return dropped;
}

void PictureBudget::remove(const Key& key) {
    const auto entry = entries_.find(key);
    if (entry == entries_.end()) {
        return;
    }
    bytes_ -= entry->second.bytes;
    byArrival_.erase(entry->second.arrival);
    entries_.erase(entry);
}

void PictureBudget::setShown(std::set<Key> shown) {
    shown_ = std::move(shown);
}

}  // namespace Pravio
