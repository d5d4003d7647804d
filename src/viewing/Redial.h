#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shared/base/CancelHandle.h"
#include "shared/base/Executor.h"
#include "viewing/Found.h"

namespace Pravio {

class ServiceResolver;

// Where one link dials and for how long it keeps dialing after losing a live session: the found
// host it was made for, found again before every dial, the two-minute window counted from the
// first loss, and the one pending redial.
//
// A found service is looked up afresh for each dial, since a host that starts again may listen on
// another port: the newest resolution the viewer's discovery holds, else a resolve by instance name
// through the mDNS daemon, else where it was last. A typed address dials what was typed.
//
// Main thread only.
class Redial {
public:
    static constexpr auto period = std::chrono::seconds(120);
    static constexpr auto pause = std::chrono::milliseconds(1500);

    // The discovery's newest resolution of a service, by key, or none.
    using Newest = std::function<std::optional<Found>(const std::string& key)>;
    using Dial = std::function<void(const Endpoint& endpoint)>;

    Redial(Found found, Executor& main);
    ~Redial();

    Redial(const Redial&) = delete;
    Redial& operator=(const Redial&) = delete;

    // The host as last found: where the last dial went.
    const Found& found() const { return found_; }

    // Finds where to dial now and hands it to `dial`: at once for a typed address or a service the
    // discovery holds, on the main queue once a resolve by name has answered otherwise. A lookup
    // still running is dropped.
    void locate(const Newest& newest, Dial dial);
    bool locating() const { return resolver_ != nullptr; }
    void stopLocating();

    // Whether a window is open, and until when.
    bool running() const { return until_.has_value(); }
    const std::optional<Executor::Clock::time_point>& until() const { return until_; }

    // A loss of a live link: opens the window unless one is open (a running one is not extended);
    // whether `now` is still inside it.
    bool keepTrying(Executor::Clock::time_point now);
    // Replaces the pending redial with `tick`, a pause from now.
    void schedule(std::function<void()> tick);
    // The session is back: the window closes; a later loss opens a new one.
    void endWindow() { until_.reset(); }
    // The link closed: the window closes and the pending redial and lookup are dropped.
    void stop();

private:
    Found found_;
    Executor& main_;
    std::optional<Executor::Clock::time_point> until_;
    CancelHandle tick_;
    std::unique_ptr<ServiceResolver> resolver_;
};

}  // namespace Pravio
