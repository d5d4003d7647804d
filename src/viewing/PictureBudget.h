#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Pravio {

// Which of a link's pictures (window and display thumbnails, application icons) to keep within one
// byte budget, so a host that sends large pictures for thousands of ids can't fill memory. When a
// new picture takes the total past the budget, the oldest pictures the interface is not showing go
// first, and only then the oldest shown ones. A dropped picture comes back when the host sends it
// again (hosts send pictures again as they change), and it is then kept before the unshown ones.
//
// Main thread only.
class PictureBudget {
public:
    enum class Kind : std::uint8_t { window, display, icon };
    struct Key {
        Kind kind;
        std::string id;  // the window or display number in decimal, or the application id
        friend auto operator<=>(const Key&, const Key&) = default;
    };

    explicit PictureBudget(std::size_t budget) : budget_(budget) {}

    // A picture of `bytes` arrived under the key (replacing any before it). Gives the keys whose
    // pictures to drop so that the rest fits, the new one included when it alone is too big.
    std::vector<Key> add(const Key& key, std::size_t bytes);
    void remove(const Key& key);
    // The pictures the interface shows now.
    void setShown(std::set<Key> shown);

    std::size_t bytes() const { return bytes_; }
    std::size_t budget() const { return budget_; }

private:
    struct Entry {
        std::size_t bytes = 0;
        std::uint64_t arrival = 0;
    };

    const std::size_t budget_;
    std::map<Key, Entry> entries_;
    std::map<std::uint64_t, Key> byArrival_;
    std::set<Key> shown_;
    std::uint64_t nextArrival_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace Pravio
