#pragma once

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>

#include <functional>
#include <memory>
#include <string>

#include "shared/base/Executor.h"

namespace Pravio {

// One client of the mDNS daemon with a poll thread of its own, shared by ServiceAdvertiser and
// ServiceBrowser. Every Avahi callback of the objects made on client() runs on that poll thread;
// other threads touch those objects only inside `locked`.
//
// Opening and closing wait for the daemon's answers over the system bus (25 s for each when the
// daemon is busy or stopped), so the browser, resolver and advertiser open and close their
// connections on the daemon's queue, never on their caller's.
class AvahiConnection {
public:
    // One thread for the whole process, so a closing and the next opening stay in order.
    static Executor& daemonQueue();

    // Runs on the poll thread, and once already inside open() with the first state (before the
    // thread starts), so the owner must be ready for it before calling open.
    using OnState = std::function<void(AvahiClient* client, AvahiClientState state)>;

    // Connects and starts the poll thread. None when there is no system bus or no daemon on it,
    // with the reason in `error`; nothing is retried.
    static std::unique_ptr<AvahiConnection> open(OnState onState, std::string& error);
    // The same, telling `owner->clientChanged(client, state)` of every state.
    template <class Owner>
    static std::unique_ptr<AvahiConnection> openFor(Owner* owner, std::string& error) {
        return open(
            [owner](AvahiClient* client, AvahiClientState state) { owner->clientChanged(client, state); },
            error);
    }

    // Stops the poll thread first, so no callback runs once it returns, then frees the client and
    // with it every browser, resolver and entry group made on it. Never call it from the poll thread.
    ~AvahiConnection();

    AvahiConnection(const AvahiConnection&) = delete;
    AvahiConnection& operator=(const AvahiConnection&) = delete;

    // Opens `state->connection` on the daemon's queue, telling `state->clientChanged` of its states,
    // unless `state->stillWanted()` says no by then; `state->openFailed(reason)` when it can't.
    template <class State>
    static void openOnDaemonQueue(const std::shared_ptr<State>& state) {
        daemonQueue().post([state] {
            if (!state->stillWanted()) {
                return;
            }
            std::string error;
            state->connection = openFor(state.get(), error);
            if (!state->connection) {
                state->openFailed(error);
            }
        });
    }
    // Closes it there, after whatever the queue holds before; the state goes with it.
    template <class State>
    static void closeOnDaemonQueue(std::shared_ptr<State> state) {
        daemonQueue().post([state = std::move(state)] { state->connection.reset(); });
    }

    // Runs work with the poll thread held off, for Avahi calls made from another thread.
    void locked(const std::function<void()>& work);

    // The text of the client's last error.
    static std::string lastError(AvahiClient* client);

private:
    AvahiConnection() = default;
    static void stateChanged(AvahiClient* client, AvahiClientState state, void* context);

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    OnState onState_;
    bool running_ = false;
};

}  // namespace Pravio
