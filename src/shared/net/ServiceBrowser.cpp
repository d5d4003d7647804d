/*
 * Keeps a live list of the services of one type and tells its owner of each change. The Avahi
 * browser announces services, each announcement gets an entry with a resolver of its own, and a
 * resolved entry holds the result that is reported. All of this state belongs to the poll thread;
 * the owner gets copies, in tasks posted to its queue. A service enters the list only once it is
 * resolved, and it leaves when the daemon withdraws it.
 */
#include "shared/net/ServiceBrowser.h"

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <tuple>

#include "shared/base/UTF8.h"
#include "shared/net/AvahiConnection.h"
#include "shared/net/OwnerQueue.h"

namespace Pravio {

namespace {

std::string interfaceNameOf(int index) {
    char name[IF_NAMESIZE] = {};
    // The interface may be gone by now; its name is then empty.
    return if_indextoname(static_cast<unsigned>(index), name) != nullptr ? std::string(name) : std::string();
}

// Turns a TXT record into pairs that tell a missing value from an empty one: "flag" gives no
// value, "flag=" an empty string and "ver=2" the text "2". An entry that can't be split is
// skipped.
std::vector<std::pair<std::string, std::optional<std::string>>> entriesOf(AvahiStringList* list) {
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;
    for (AvahiStringList* entry = list; entry != nullptr; entry = avahi_string_list_get_next(entry)) {
        char* key = nullptr;
        char* value = nullptr;
        std::size_t size = 0;
        if (avahi_string_list_get_pair(entry, &key, &value, &size) < 0) {
            continue;
        }
        std::optional<std::string> text;
        if (value != nullptr) {
            // Built with its size, because a TXT value may hold zero bytes.
            text.emplace(value, size);
        }
        entries.emplace_back(key, std::move(text));
        // Avahi allocated both strings for the caller. They are freed once copied; value may be
        // null here.
        avahi_free(key);
        avahi_free(value);
    }
    return entries;
}

// The callbacks' side: what a posted task needs, kept apart from the browser.
struct BrowserCallbacks {
    ServiceBrowser::OnUpdate onUpdate;
    ServiceBrowser::OnFailure onFailure;
};

// Orders by name first, unlike the entry map, whose keys begin with the interface. "Attic" on
// interface 3 comes before "Studio" on interface 2, though the map holds them the other way round.
bool comesBefore(const ServiceBrowser::Result& a, const ServiceBrowser::Result& b) {
    return std::tie(a.name, a.interfaceIndex, a.address) < std::tie(b.name, b.interfaceIndex, b.address);
}

}  // namespace

// The first entry with the key decides: if its value is missing, empty or not UTF-8, the answer is
// none, and a later duplicate isn't tried.
std::optional<std::string> ServiceBrowser::Result::text(std::string_view key) const {
    for (const auto& [entryKey, value] : txt) {
        if (entryKey == key) {
            if (!value || value->empty() || !isValidUTF8(*value)) {
                return std::nullopt;
            }
            return value;
        }
    }
    return std::nullopt;
}

// A link-local IPv6 address means something only together with its interface, so the index goes in
// as the scope: fe80::1 found on interface 4 becomes fe80::1%4. Other addresses stay as they are.
boost::asio::ip::tcp::endpoint ServiceBrowser::Result::endpoint() const {
    auto target = address;
    if (target.is_v6() && target.to_v6().is_link_local()) {
        auto v6 = target.to_v6();
        v6.scope_id(static_cast<unsigned long>(interfaceIndex));
        target = v6;
    }
    return {target, port};
}

// Everything but construction and destruction runs on the poll thread.
struct ServiceBrowser::State {
    // One browse event's identity: the same service on another interface or protocol is another.
    using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
    // One announced service. Its resolver gets a pointer to it as context, and owner leads the
    // static callback back to the State. The result is empty until the first successful resolve.
    struct Entry {
        State* owner = nullptr;
        Key key;
        AvahiServiceResolver* resolver = nullptr;
        std::optional<Result> result;
    };

    std::string type;
    std::shared_ptr<OwnerQueue> queue;
    // Posted tasks share this rather than the State, so a task waiting in the owner's queue
    // doesn't keep the connection alive.
    std::shared_ptr<BrowserCallbacks> callbacks;
    AvahiServiceBrowser* browser = nullptr;
    std::map<Key, Entry> entries;  // resolvers point at their entry, so nodes must stay put
    bool failed = false;
    // Declared last so it is destroyed first: its poll thread stops before the fields above go, and
    // freeing the client frees the browser and resolvers with it.
    std::unique_ptr<AvahiConnection> connection;

    // Asked on the daemon's queue just before connecting: a browser destroyed by then opens no
    // connection.
    bool stillWanted() const { return !queue->stopped(); }
    void openFailed(const std::string& error) { fail(error); }

    void clientChanged(AvahiClient* client, AvahiClientState state) {
        // The daemon can reach the running state more than once, and the null test keeps that from
        // making a second browser. The first state can come before connection is assigned, so the
        // client is taken from the argument.
        if (state == AVAHI_CLIENT_S_RUNNING && browser == nullptr && !failed) {
            browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                                nullptr, AvahiLookupFlags(0), &State::browsed, this);
            if (browser == nullptr) {
                fail(AvahiConnection::lastError(client));
            }
        } else if (state == AVAHI_CLIENT_FAILURE) {
            fail(AvahiConnection::lastError(client));
        }
    }

    static void browsed(AvahiServiceBrowser* from, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<State*>(context);
        AvahiClient* client = avahi_service_browser_get_client(from);
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                Key key{interface, protocol, name, type, domain};
                auto [at, inserted] = self->entries.try_emplace(key);
                // A repeated announcement keeps the entry and resolver it already has.
                if (!inserted) {
                    return;
                }
                Entry& entry = at->second;
                entry.owner = self;
                entry.key = key;
                // The protocol is passed twice: for the query and for the kind of address wanted.
                // A service seen over both IPv4 and IPv6 therefore gets two entries, each with an
                // address of its own kind.
                entry.resolver =
                    avahi_service_resolver_new(client, interface, protocol, name, type, domain, protocol,
                                               AvahiLookupFlags(0), &State::resolved, &entry);
                if (entry.resolver == nullptr) {
                    // Left in place, the entry would make a later announcement of the same service
                    // look like a repeat.
                    self->entries.erase(at);
                }
                break;
            }
            case AVAHI_BROWSER_REMOVE: {
                auto at = self->entries.find(Key{interface, protocol, name, type, domain});
                if (at == self->entries.end()) {
                    return;
                }
                // Taken out first, because the erase destroys the entry and the report needs the
                // result afterwards.
                std::optional<Result> gone = std::move(at->second.result);
                if (at->second.resolver != nullptr) {
                    // Freed before the entry goes, since the resolver holds a pointer to it.
                    avahi_service_resolver_free(at->second.resolver);
                }
                self->entries.erase(at);
                // A service that was never resolved was never reported, so its going isn't either.
                if (gone) {
                    self->report({}, {std::move(*gone)});
                }
                break;
            }
            case AVAHI_BROWSER_FAILURE:
                self->fail(AvahiConnection::lastError(client));
                break;
            case AVAHI_BROWSER_CACHE_EXHAUSTED:
            case AVAHI_BROWSER_ALL_FOR_NOW:
                break;
        }
    }

    // The resolver stays for as long as the service is there, so a changed record is found again.
    static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* hostName, const AvahiAddress* address, uint16_t port,
                         AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
        auto* entry = static_cast<Entry*>(context);
        if (event != AVAHI_RESOLVER_FOUND) {
            // It stays out (or keeps what it had) until the daemon announces the service anew.
            avahi_service_resolver_free(resolver);
            // Cleared so that a later removal doesn't free the resolver a second time.
            entry->resolver = nullptr;
            return;
        }
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        boost::system::error_code error;
        auto parsed = boost::asio::ip::make_address(text, error);
        if (error) {
            return;
        }
        Result result{.name = name,
                      .type = type,
                      .domain = domain,
                      .interfaceIndex = interface,
                      .interfaceName = interfaceNameOf(interface),
                      .hostName = hostName != nullptr ? hostName : "",
                      .address = parsed,
                      .port = port,
                      .txt = entriesOf(txt)};
        // The same answer found again causes no update.
        if (entry->result == result) {
            return;
        }
        std::vector<Result> removed;
        // A changed service counts as removed and added in one update: when its port goes from
        // 7000 to 7001, the old result is in removed and the new one in added.
        if (entry->result) {
            removed.push_back(std::move(*entry->result));
        }
        // Stored before the report, which builds the full list from the entries.
        entry->result = result;
        entry->owner->report({std::move(result)}, std::move(removed));
    }

    // Sends the whole current list along with the change. Callers bring the entries up to date
    // first, so results already reflects added and removed.
    void report(std::vector<Result> added, std::vector<Result> removed) {
        Update update{.results = {}, .added = std::move(added), .removed = std::move(removed)};
        for (const auto& [key, entry] : entries) {
            if (entry.result) {
                update.results.push_back(*entry.result);
            }
        }
        std::sort(update.results.begin(), update.results.end(), comesBefore);
        // The task owns its copy of the update, so the poll thread can go on changing the entries.
        queue->post([callbacks = callbacks, update = std::move(update)] {
            if (callbacks->onUpdate) {
                callbacks->onUpdate(update);
            }
        });
    }

    void fail(const std::string& error) {
        // Only the first failure is told; the flag also keeps a later running state from starting
        // a browser.
        if (failed) {
            return;
        }
        failed = true;
        queue->post([callbacks = callbacks, error] {
            if (callbacks->onFailure) {
                callbacks->onFailure(error);
            }
        });
    }
};

ServiceBrowser::ServiceBrowser(std::string type, Executor& queue, OnUpdate onUpdate, OnFailure onFailure)
    : state_(std::make_shared<State>()) {
    state_->type = std::move(type);
    state_->queue = std::make_shared<OwnerQueue>(queue);
    state_->callbacks = std::make_shared<BrowserCallbacks>();
    state_->callbacks->onUpdate = std::move(onUpdate);
    state_->callbacks->onFailure = std::move(onFailure);
    // Comes last, because the daemon's queue may use the type, queue and callbacks at once from
    // its own thread.
    AvahiConnection::openOnDaemonQueue(state_);
}

ServiceBrowser::~ServiceBrowser() {
    // Stopped before the closing is posted: closing may have to wait its turn, and no update may
    // start on the owner's queue meanwhile. An opening still queued sees this too and does
    // nothing.
    state_->queue->stop();
    // The poll thread stops before the entries go (see State::connection).
    AvahiConnection::closeOnDaemonQueue(std::move(state_));
}

}  // namespace Pravio
