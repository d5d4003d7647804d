#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "shared/base/Bytes.h"

namespace Pravio {

// Thumbnails of windows and displays that the host's latest lists don't hold yet. A host takes the
// thumbnails of a catalog refresh before it sends the lists of that refresh (a newly paired viewer
// gets its first lists only once the refresh is done), so a thumbnail may come before the list
// that names its id. It waits here for the next list of its kind, which shows it or drops it.
// Bounded by count and by bytes, so a host can't fill memory with ids it never lists: past either
// bound the oldest waiting thumbnail goes first.
//
// Main thread only.
class EarlyThumbnails {
public:
    enum class Kind : std::uint8_t { window, display };
    struct Key {
        Kind kind;
        std::uint32_t id;
        friend auto operator<=>(const Key&, const Key&) = default;
    };

    // Room for the first refresh of a busy desktop (a few dozen windows and displays), and a
    // third of what the link keeps of the pictures it shows.
    static constexpr std::size_t standardCount = 512;
    static constexpr std::size_t standardBytes = 16 * 1024 * 1024;

    explicit EarlyThumbnails(std::size_t maxCount = standardCount, std::size_t maxBytes = standardBytes)
        : maxCount_(maxCount), maxBytes_(maxBytes) {}

    // Keeps the thumbnail to wait, in place of one waiting under the same key. Gives the keys of
    // the thumbnails dropped to make room, the new one's when it alone is over the bound.
    std::vector<Key> put(const Key& key, Bytes image);
    // Every thumbnail of the kind that waits, oldest first; none of them waits any more.
    std::vector<std::pair<std::uint32_t, Bytes>> take(Kind kind);

    std::size_t count() const { return waiting_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    struct Waiting {
        Bytes image;
        std::uint64_t arrival = 0;
    };

    void remove(const Key& key);

    const std::size_t maxCount_;
    const std::size_t maxBytes_;
    std::map<Key, Waiting> waiting_;
    std::map<std::uint64_t, Key> byArrival_;
    std::uint64_t nextArrival_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace Pravio
