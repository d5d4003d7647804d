#include "shared/net/SourceShares.h"

#include <algorithm>
#include <tuple>

namespace Pravio {

std::string SourceShares::sourceOf(const boost::asio::ip::address& address) {
    if (address.is_v4()) {
        return address.to_v4().to_string();
    }
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::uint64_t SourceShares::add(const std::string& source) {
    const std::uint64_t number = next_++;
    waiting_.emplace(number, source);
    bySource_[source].insert(number);
    return number;
}

std::optional<std::uint64_t> SourceShares::toEnd() const {
    // The largest share first; between equal ones, a source never through before one that was,
    // then the one that arrived last. A remembered source arrived when it first got through; any
    // other when its oldest waiting connection came.
    using Rank = std::tuple<std::size_t, bool, std::uint64_t>;
    const std::pair<const std::string, std::set<std::uint64_t>>* chosen = nullptr;
    Rank chosenRank{};
    std::size_t sharing = 0;  // sources of the largest share
    for (const auto& entry : bySource_) {
        const auto known = known_.find(entry.first);
        const Rank rank{entry.second.size(), known == known_.end(),
                        known == known_.end() ? *entry.second.begin() : known->second.order};
        if (!chosen || std::get<0>(rank) > std::get<0>(chosenRank)) {
            sharing = 1;
        } else if (std::get<0>(rank) == std::get<0>(chosenRank)) {
            ++sharing;
        }
        if (!chosen || rank > chosenRank) {
            chosen = &entry;
            chosenRank = rank;
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    // A source over every other's share has flooded: its oldest connection is the one most likely
    // stuck.
    return sharing == 1 ? *chosen->second.begin() : *chosen->second.rbegin();
}

void SourceShares::remove(std::uint64_t number, bool through) {
    const auto found = waiting_.find(number);
    if (found == waiting_.end()) {
        return;
    }
    const auto source = bySource_.find(found->second);
    source->second.erase(number);
    if (source->second.empty()) {
        bySource_.erase(source);
    }
    if (through) {
        remember(found->second);
    }
    waiting_.erase(found);
}

void SourceShares::remember(const std::string& source) {
    if (rememberedLimit_ == 0) {
        return;
    }
    auto [entry, isNew] = known_.try_emplace(source);
    if (isNew) {
        entry->second.order = nextOrder_++;
    } else {
        knownBySeen_.erase(entry->second.lastSeen);
    }
    entry->second.lastSeen = nextSeen_++;
    knownBySeen_.emplace(entry->second.lastSeen, source);
    while (known_.size() > rememberedLimit_) {
        const auto oldest = knownBySeen_.begin();
        known_.erase(oldest->second);
        knownBySeen_.erase(oldest);
    }
}

}  // namespace Pravio
