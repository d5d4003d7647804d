#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace Pravio {

// The places one client session has for encoders, live and still closing together: a peer that
// opens and closes streams faster than closed encoders are released waits for their release
// instead of piling up encoders (each holds tens to hundreds of megabytes and its threads). A budget
// may draw on a shared one as well (all sessions of one device key, and above those the whole
// host): a place is then taken in each. A budget may also bound the weight of what it holds, each
// encoder weighing what it is expected to cost (VideoEncoder::weightOf), so the host's encoders
// together stay within a share of the machine's memory whatever their codecs and sizes.
// Safe to use from any thread; the main queue never waits for a place (tryAcquire, asked again
// later), since every other device's turn waits behind it.
class EncoderBudget {
public:
    // Memory counted in units of this many bytes.
    static constexpr std::uint64_t unitBytes = std::uint64_t{16} << 20;

    // `units`: the most weight held at once; none: places alone bound it.
    explicit EncoderBudget(int places, std::shared_ptr<EncoderBudget> shared = nullptr,
                           std::optional<int> units = std::nullopt)
        : places_(places), units_(units), shared_(std::move(shared)) {}

    // The host's units for a machine with `memoryBytes` of memory: a sixteenth of it, within 64 and
    // 256 units (1 GiB and 4 GiB).
    static int hostUnits(std::uint64_t memoryBytes);
    // This machine's memory, as the system reports it.
    static std::uint64_t physicalMemory();

    // Takes a place of `weight` (and one in each shared budget), waiting up to `patience` in all for
    // them to be given back; false when none came.
    bool acquire(std::chrono::milliseconds patience, int weight = 1);
    // Takes a place (and one in each shared budget) if all are free now.
    bool tryAcquire(int weight = 1);
    // Gives back a place taken with `weight`.
    void release(int weight = 1);
    // Places taken now.
    int taken() const;
    // The most places ever taken at once.
    int mostTaken() const;
    // Weight held now.
    int unitsTaken() const;

private:
    bool acquireUntil(std::chrono::steady_clock::time_point until, int weight);
    bool acquireHere(std::chrono::steady_clock::time_point until, int weight);
    void releaseHere(int weight);
    // A weight beyond the bound counts as the whole bound, so it can be had once the rest is free.
    int counted(int weight) const;

    const int places_;
    const std::optional<int> units_;
    const std::shared_ptr<EncoderBudget> shared_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    int taken_ = 0;
    int mostTaken_ = 0;
    int unitsTaken_ = 0;
};

}  // namespace Pravio
