#include "shared/net/ServiceAdvertiser.h"

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <mutex>

#include "shared/base/ComputerName.h"
#include "shared/base/Log.h"
#include "shared/net/AvahiConnection.h"
#include "shared/net/InstanceName.h"

namespace Pravio {

namespace {

std::string inQuotes(const std::string& name) {
    return "\"" + escapedForLog(name) + "\"";
}

}  // namespace

// Everything below but `name()` runs on the poll thread (or inside AvahiConnection::open, before
// that thread starts).
struct ServiceAdvertiser::State {
    Service service;
    mutable std::mutex nameMutex;  // guards service.name, which name() reads from any thread
    AvahiEntryGroup* group = nullptr;
    bool failed = false;
    // Declared last so it is destroyed first: its poll thread stops before the fields above go.
    std::unique_ptr<AvahiConnection> connection;

    // Withdrawn only by closing: until then it goes up whenever the daemon runs.
    static bool stillWanted() { return true; }
    void openFailed(const std::string& error) { fail(error); }

    void clientChanged(AvahiClient* client, AvahiClientState state) {
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                publish(client);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon is renaming the machine itself; the service goes up again once it runs.
                if (group != nullptr) {
                    avahi_entry_group_reset(group);
                }
                break;
            case AVAHI_CLIENT_FAILURE:
                fail("the mDNS daemon went away (" + AvahiConnection::lastError(client) + ")");
                break;
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }

    static void groupChanged(AvahiEntryGroup* changed, AvahiEntryGroupState state, void* context) {
        auto* self = static_cast<State*>(context);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            self->rename();
            avahi_entry_group_reset(changed);
            self->publish(avahi_entry_group_get_client(changed));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            self->fail(AvahiConnection::lastError(avahi_entry_group_get_client(changed)));
        }
    }

    void publish(AvahiClient* client) {
        if (failed) {
            return;
        }
        if (group == nullptr) {
            group = avahi_entry_group_new(client, &State::groupChanged, this);
            if (group == nullptr) {
                fail(AvahiConnection::lastError(client));
                return;
            }
        }
        if (!avahi_entry_group_is_empty(group)) {
            return;
        }
        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : service.txt) {
            txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
        }
        // Adding puts each entry in front, and the client library sends the list last entry first, so
        // the record keeps the caller's order.
        int result = 0;
        for (;;) {
            std::string name = currentName();
            result = avahi_entry_group_add_service_strlst(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(),
                service.type.c_str(), nullptr, nullptr, service.port, txt);
            if (result != AVAHI_ERR_COLLISION) {
                break;
            }
            // Another service of this machine holds the name already.
            rename();
            avahi_entry_group_reset(group);
        }
        avahi_string_list_free(txt);
        if (result >= 0) {
            result = avahi_entry_group_commit(group);
        }
        if (result < 0) {
            fail(avahi_strerror(result));
        }
    }

    void rename() {
        std::string before = currentName();
        char* alternative = avahi_alternative_service_name(before.c_str());
        {
            std::lock_guard lock(nameMutex);
            service.name = alternative;
        }
        avahi_free(alternative);
        log("mDNS: the name " + inQuotes(before) + " is taken; advertising as " + inQuotes(currentName()));
    }

    void fail(const std::string& reason) {
        if (!failed) {
            failed = true;
            log("mDNS: not advertising " + inQuotes(currentName()) + ": " + reason);
        }
    }

    std::string currentName() const {
        std::lock_guard lock(nameMutex);
        return service.name;
    }
};

ServiceAdvertiser::ServiceAdvertiser(Service service) : state_(std::make_shared<State>()) {
    state_->service = std::move(service);
    // The daemon refuses a name DNS-SD can't carry, and such a host would never be found.
    state_->service.name = instanceName(state_->service.name, unnamedComputer);
    AvahiConnection::openOnDaemonQueue(state_);
}

ServiceAdvertiser::~ServiceAdvertiser() {
    AvahiConnection::closeOnDaemonQueue(std::move(state_));
}

std::string ServiceAdvertiser::name() const {
    return state_->currentName();
}

}  // namespace Pravio
