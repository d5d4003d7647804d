/*
 * Keeps two maps in step: images by key, and keys by arrival number, where the smallest number is
 * the oldest entry. put adds to both and evicts from the front of the second, take walks it in
 * order, and remove clears a key from both. bytes_ follows each change.
 */
#include "viewing/EarlyThumbnails.h"

namespace Pravio {

std::vector<EarlyThumbnails::Key> EarlyThumbnails::put(const Key& key, Bytes image) {
    remove(key);
    if (image.size() > maxBytes_ || maxCount_ == 0) {
        return {key};
    }
    std::vector<Key> dropped;
    // With room for 100 bytes and 50 and 40 waiting, a new 30 drops the 50 and then fits, as 40 +
    // 30 = 70.
    while (!byArrival_.empty() && (waiting_.size() + 1 > maxCount_ || bytes_ + image.size() > maxBytes_)) {
        // A copy, since remove erases the map node that a reference would point into.
        const Key oldest = byArrival_.begin()->second;
        remove(oldest);
        dropped.push_back(oldest);
    }
    const std::uint64_t arrival = nextArrival_++;
    bytes_ += image.size();
    waiting_.emplace(key, Waiting{std::move(image), arrival});
    byArrival_.emplace(arrival, key);
    return dropped;
}

std::vector<std::pair<std::uint32_t, Bytes>> EarlyThumbnails::take(Kind kind) {
    std::vector<std::pair<std::uint32_t, Bytes>> taken;
    for (auto next = byArrival_.begin(); next != byArrival_.end();) {
        if (next->second.kind != kind) {
            ++next;
            continue;
        }
        const auto entry = waiting_.find(next->second);
        bytes_ -= entry->second.image.size();
        taken.emplace_back(entry->first.id, std::move(entry->second.image));
        waiting_.erase(entry);
        next = byArrival_.erase(next);
    }
    return taken;
}

void EarlyThumbnails::remove(const Key& key) {
    const auto entry = waiting_.find(key);
    if (entry == waiting_.end()) {
        return;
    }
    bytes_ -= entry->second.image.size();
    byArrival_.erase(entry->second.arrival);
    waiting_.erase(entry);
}

}  // namespace Pravio
