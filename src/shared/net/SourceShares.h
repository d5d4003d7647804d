#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace Pravio {

// Connections still waiting to get through (a TLS handshake, a request), grouped by the source
// they come from, and which of them ends when there are more than the places allow. A flood can
// have as many sources as it likes, so the rule keeps whoever was there first:
// - a source holding more than every other gives up its own oldest;
// - between sources of equal share, one that has never got a connection through goes before one
//   that has (a device that was on the network before the flood), and of those the source that
//   arrived last gives up its newest: the connections of sources that came first keep their
//   places, however slowly their peers answer.
// Sources whose connections got through are remembered (a bounded number, the least recently
// seen forgotten first) in the order they first did.
//
// A plain value: its owner keeps it on one queue.
class SourceShares {
public:
    // What counts as one source: an IPv4 address (also when it came mapped into IPv6), or the /64
    // network of an IPv6 address, which one device is given whole.
    static std::string sourceOf(const boost::asio::ip::address& address);

    static constexpr std::size_t defaultRemembered = 1024;
    explicit SourceShares(std::size_t remembered = defaultRemembered) : rememberedLimit_(remembered) {}

    // A new waiting connection from `source`; its number, which grows with every connection.
    std::uint64_t add(const std::string& source);
    // The connection that makes room, by the rule above: possibly the newest one. None when there
    // is none.
    std::optional<std::uint64_t> toEnd() const;
    // The connection is no longer waiting; `through`: it got through, so its source is known from
    // now on. Numbers no longer here are ignored.
    void remove(std::uint64_t number, bool through = false);

    std::size_t size() const { return waiting_.size(); }
    // Sources with a connection waiting now.
    std::size_t sources() const { return bySource_.size(); }
    // Sources remembered for a connection that got through.
    std::size_t remembered() const { return known_.size(); }

private:
    struct Known {
        std::uint64_t order = 0;     // when it first got through
        std::uint64_t lastSeen = 0;  // when it last did
    };
    void remember(const std::string& source);

    const std::size_t rememberedLimit_;
    std::uint64_t next_ = 0;
    std::uint64_t nextOrder_ = 0;
    std::uint64_t nextSeen_ = 0;
    std::map<std::uint64_t, std::string> waiting_;
    // Never an empty set: a source goes with its last waiting connection.
    std::map<std::string, std::set<std::uint64_t>> bySource_;
    std::map<std::string, Known> known_;
    std::map<std::uint64_t, std::string> knownBySeen_;
};

}  // namespace Pravio
