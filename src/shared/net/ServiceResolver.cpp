/*
 * Turns one asynchronous Avahi lookup into a single optional result on the caller's queue. The
 * constructor fills the shared State and has the connection opened; once the client is running,
 * clientChanged starts the lookup, and resolved converts its reply into a ServiceBrowser::Result.
 * Success and failure alike end in answer, which lets only the first outcome through. The
 * destructor stops the callback queue before it gives up the State.
 */
#include "shared/net/ServiceResolver.h"

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <net/if.h>

#include "shared/net/AvahiConnection.h"
#include "shared/net/OwnerQueue.h"

namespace Pravio {
// Everything but construction and destruction runs on the daemon's queue (the opening) or the
// poll thread.
struct ServiceResolver::State {
    Query query;
    std::shared_ptr<OwnerQueue> queue;
    OnResolved done;
    AvahiServiceResolver* resolver = nullptr;
    // Set by the first outcome and never cleared; it also keeps clientChanged from starting a
    // lookup after a failure has been reported.
    bool answered = false;
    // Declared last so it is destroyed first: its poll thread stops before the fields above go, and
    // freeing the client frees the resolver with it.
    std::unique_ptr<AvahiConnection> connection;

    bool stillWanted() const { return !queue->stopped(); }
    void openFailed(const std::string&) { answer(std::nullopt); }

    void clientChanged(AvahiClient* client, AvahiClientState state) {
        // Avahi can report the running state more than once, so the null check keeps a repeat from
        // starting a second lookup.
        if (state == AVAHI_CLIENT_S_RUNNING && resolver == nullptr && !answered) {
            // if_nametoindex gives 0 for a name the system doesn't know, so a vanished interface
            // is treated like an empty name: the lookup covers every interface.
            const unsigned index =
                query.interfaceName.empty() ? 0 : if_nametoindex(query.interfaceName.c_str());
            const AvahiIfIndex interface = index == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(index);
            resolver = avahi_service_resolver_new(
                client, interface, AVAHI_PROTO_UNSPEC, query.name.c_str(), query.type.c_str(),
                query.domain.empty() ? nullptr : query.domain.c_str(), AVAHI_PROTO_UNSPEC,
                AvahiLookupFlags(0), &State::resolved, this);
            if (resolver == nullptr) {
                answer(std::nullopt);
            }
        } else if (state == AVAHI_CLIENT_FAILURE) {
            answer(std::nullopt);
        }
    }

    static void resolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                         AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                         const char* hostName, const AvahiAddress* address, uint16_t port, AvahiStringList*,
                         AvahiLookupResultFlags, void* context) {
        auto* self = static_cast<State*>(context);
        // A failed lookup, the daemon's time-out included, arrives as an event other than FOUND.
        if (event != AVAHI_RESOLVER_FOUND || address == nullptr) {
            self->answer(std::nullopt);
            return;
        }
        // The text form has no scope, so for a link-local address such as fe80::1 the interface
        // index in the result is what tells the link.
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        boost::system::error_code error;
        const auto parsed = boost::asio::ip::make_address(text, error);
        if (error) {
            self->answer(std::nullopt);
            return;
        }
        char interfaceName[IF_NAMESIZE] = {};
        ServiceBrowser::Result result{
            .name = name,
            .type = type,
            .domain = domain,
            .interfaceIndex = interface,
            .interfaceName = if_indextoname(static_cast<unsigned>(interface), interfaceName) != nullptr
                                 ? interfaceName
                                 : "",
            .hostName = hostName != nullptr ? hostName : "",
            .address = parsed,
            .port = port,
            .txt = {}};
        self->answer(std::move(result));
    }

    void answer(std::optional<ServiceBrowser::Result> result) {
        if (answered) {
            return;
        }
        answered = true;
        // The task owns copies of the callback and the result, so it needs nothing from State when
        // it runs.
        queue->post([done = done, result = std::move(result)] {
            if (done) {
                done(result);
            }
        });
    }
};

ServiceResolver::ServiceResolver(Query query, Executor& queue, OnResolved done)
    : state_(std::make_shared<State>()) {
    state_->query = std::move(query);
    state_->queue = std::make_shared<OwnerQueue>(queue);
    state_->done = std::move(done);
    // Comes last because the opening may use the fields above from another thread at once.
    AvahiConnection::openOnDaemonQueue(state_);
}

ServiceResolver::~ServiceResolver() {
    state_->queue->stop();
    // The poll thread stops before the resolver goes (see State::connection).
    AvahiConnection::closeOnDaemonQueue(std::move(state_));
}

}  // namespace Pravio
