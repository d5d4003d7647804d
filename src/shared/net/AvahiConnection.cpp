/*
 * Ties one Avahi client to the threaded poll that drives it. Opening builds them in order: poll
 * object, client, then thread; a failure returns null, and the destructor frees whatever existed
 * by then. Client states arrive in a static callback, which finds the connection through its
 * context pointer and passes them on to the owner.
 */
#include "shared/net/AvahiConnection.h"

#include <avahi-common/error.h>

#include "shared/base/NoDestructor.h"
#include "shared/base/SerialQueue.h"

namespace Pravio {

Executor& AvahiConnection::daemonQueue() {
    static NoDestructor<SerialQueue> queue("pravio.mdns");
    return *queue;
}

std::unique_ptr<AvahiConnection> AvahiConnection::open(OnState onState, std::string& error) {
    std::unique_ptr<AvahiConnection> connection(new AvahiConnection());
    // Set before the client is made, because avahi_client_new can already call stateChanged.
    connection->onState_ = std::move(onState);
    connection->poll_ = avahi_threaded_poll_new();
    if (connection->poll_ == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    int code = 0;
    // No AVAHI_CLIENT_NO_FAIL: without a daemon the caller is told at once and goes on without
    // mDNS instead of holding a client that waits for one.
    connection->client_ = avahi_client_new(avahi_threaded_poll_get(connection->poll_), AvahiClientFlags(0),
                                           &AvahiConnection::stateChanged, connection.get(), &code);
    if (connection->client_ == nullptr) {
        error = avahi_strerror(code);
        return nullptr;
    }
    if (avahi_threaded_poll_start(connection->poll_) < 0) {
        error = "can't start the mDNS poll thread";
        return nullptr;
    }
    // Set only after the thread has started, so that the destructor doesn't stop a poll that never
    // ran.
    connection->running_ = true;
    return connection;
}

AvahiConnection::~AvahiConnection() {
    if (running_) {
        avahi_threaded_poll_stop(poll_);
    }
    // The client goes before the poll object, because its watches and timeouts are registered
    // there.
    if (client_ != nullptr) {
        avahi_client_free(client_);
    }
    if (poll_ != nullptr) {
        avahi_threaded_poll_free(poll_);
    }
}

void AvahiConnection::locked(const std::function<void()>& work) {
    avahi_threaded_poll_lock(poll_);
    work();
    avahi_threaded_poll_unlock(poll_);
}

std::string AvahiConnection::lastError(AvahiClient* client) {
    return avahi_strerror(avahi_client_errno(client));
}

void AvahiConnection::stateChanged(AvahiClient* client, AvahiClientState state, void* context) {
    auto* connection = static_cast<AvahiConnection*>(context);
    // An empty onState_ is allowed; the state is then dropped.
    if (connection->onState_) {
        connection->onState_(client, state);
    }
}

}  // namespace Pravio
