#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Pravio {

// The descriptors that a listener and its portal may hold for connections, all kinds together: a
// place is taken for every accepted socket and given back when that socket is closed, however late
// after its session ended (a farewell still being written, a TLS close still awaited). Listeners
// stop accepting while every place is taken; the kernel keeps the rest waiting. Any thread.
class ConnectionPlaces : public std::enable_shared_from_this<ConnectionPlaces> {
public:
    // Given back when the last copy goes.
    using Place = std::shared_ptr<void>;

    static std::shared_ptr<ConnectionPlaces> make(std::size_t limit);

    // A connection already accepted always gets its place, even past the limit: its descriptor is
    // open either way.
    Place take();
    bool full() const;
    std::size_t held() const;
    const std::size_t limit;

    // Runs `resume` once a place is free: now when one is, else on the thread that gives one back,
    // so callers hop to their own queue.
    void whenFree(std::function<void()> resume);

private:
    struct Passkey {};

public:
    ConnectionPlaces(Passkey, std::size_t limit) : limit(limit) {}

private:
    void giveBack();

    mutable std::mutex mutex_;
    std::size_t held_ = 0;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace Pravio
