#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shared/base/CancelHandle.h"
#include "shared/base/Executor.h"
#include "shared/net/ServiceResolver.h"
#include "viewing/Found.h"

namespace Pravio {

// Where one link dials and for how long it keeps dialing after losing a live session: the found
// host it was made for, found again before every dial, the two-minute window counted from the
// first loss, and the one pending redial.
//
// A found service is dialed at once where it is newest known: the resolution the viewer's
// discovery holds, else where it was last. The discovery tells the link of each change itself.
// Without it, since a host that starts again may listen on another port, the service is also
// resolved by instance name through the mDNS daemon alongside; an answer that has it elsewhere is
// told to the link, which takes it over a dial that hasn't been welcomed. The lookup never holds a
// dial: a daemon that can only give the old record takes seconds to say so. A typed address dials
// what was typed.
//
// Main thread only.
class Redial {
public:
    static constexpr auto period = std::chrono::seconds(120);
    static constexpr auto pause = std::chrono::milliseconds(1500);

    // The discovery's newest resolution of a service, by key, or none.
    using Newest = std::function<std::optional<Found>(const std::string& key)>;
    using Dial = std::function<void(const Endpoint& endpoint)>;
    // Starts a lookup of a service by name whose answer comes on `queue`; dropping what it gives
    // back stops it. The mDNS daemon's ServiceResolver unless a test stands in for it.
    using Resolve = std::function<std::shared_ptr<void>(const ServiceResolver::Query& query, Executor& queue,
                                                        ServiceResolver::OnResolved done)>;

    // `moved` is told when a lookup finds the service somewhere other than found().
    Redial(Found found, Executor& main, Resolve resolve, std::function<void()> moved);
    ~Redial();

    Redial(const Redial&) = delete;
    Redial& operator=(const Redial&) = delete;

    // The host as last found: where the last dial went.
    const Found& found() const { return found_; }

    // Hands where to dial now to `dial`, at once, and for a service the discovery doesn't hold
    // starts a lookup by name unless one is running.
    void locate(const Newest& newest, Dial dial);
    // The discovery has resolved the service again, which ends a lookup; whether that moved it.
    bool update(const Found& found);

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
    void resolve();
    void resolved(const Endpoint& asked, const std::optional<ServiceBrowser::Result>& result);
    bool moveTo(const Endpoint& endpoint);

    Found found_;
    Executor& main_;
    const Resolve resolve_;
    const std::function<void()> moved_;
    std::optional<Executor::Clock::time_point> until_;
    CancelHandle tick_;
    std::shared_ptr<void> lookup_;
};

}  // namespace Pravio
