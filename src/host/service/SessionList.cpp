/*
 * Keeps the admitted sessions in a vector for their order, with hash containers keyed by session
 * id for membership, records and farewells. Adding a session fills the vector, the id set and the
 * records together, and removing it empties them together, so a listed session can be expected to
 * have a record. Encoder budgets form a chain from session to device key to host. For the
 * interface, the greeted sessions are turned into rows sorted by name.
 */
#include "host/service/SessionList.h"

#include <algorithm>
#include <limits>

#include "host/catalog/Catalog.h"
#include "host/encode/EncoderBudget.h"
#include "host/service/ClientOrder.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/Base64URL.h"

namespace Pravio {
namespace {

// A window still in the catalog gives "Notes: Plan", or just "Notes" when its title is empty; one
// no longer there is "Window". A display that isn't found, or none given, falls back to the
// primary display's name, then to "Desktop".
std::string streamLabel(const StreamPipeline& pipeline, const Catalog* catalog) {
    const auto& source = pipeline.source();
    if (source.kind == "window" && source.window) {
        if (catalog) {
            for (const auto& window : catalog->windows) {
                if (window.id == *source.window) {
                    return window.title.empty() ? window.appName : window.appName + ": " + window.title;
                }
            }
        }
        return "Window";
    }
    if (catalog) {
        if (source.display) {
            for (const auto& display : catalog->displays) {
                if (display.id == *source.display) {
                    return display.name;
                }
            }
        }
        for (const auto& display : catalog->displays) {
            if (display.primary) {
                return display.name;
            }
        }
    }
    return "Desktop";
}

}  // namespace

// hostEncoders_ is built from hostUnits_, so hostUnits_ must stay declared before it. The place
// count is the largest int, which leaves only the units to limit the host.
SessionList::SessionList(std::optional<int> hostUnits)
    : hostUnits_(hostUnits.value_or(EncoderBudget::hostUnits(EncoderBudget::physicalMemory()))),
      hostEncoders_(std::make_shared<EncoderBudget>(std::numeric_limits<int>::max(), nullptr, hostUnits_)) {}

void SessionList::add(SessionPointer session) {
    if (!here_.insert(session->id).second) {
        return;
    }
    records_.try_emplace(session->id);
    sessions_.push_back(std::move(session));
}

std::optional<ClientRecord> SessionList::remove(const SessionPointer& session) {
    if (here_.erase(session->id) == 0) {
        return std::nullopt;
    }
    // Newer sessions are at the back, and the ones that go soonest are the newest (a flood's).
    const auto found = std::find(sessions_.rbegin(), sessions_.rend(), session);
    // The base() of a reverse iterator points one past its element, so stepping once further gives
    // the forward iterator of the element itself.
    if (found != sessions_.rend()) {
        sessions_.erase(std::next(found).base());
    }
    // Farewells are remembered only for sessions still here.
    toldFarewell_.erase(session->id);
    auto record = records_.extract(session->id);
    // An empty record rather than nullopt, so the caller still learns that the session was here.
    return record ? std::move(record.mapped()) : ClientRecord{};
}

ClientRecord& SessionList::record(const ClientSession& session) {
    return records_[session.id];
}

ClientRecord* SessionList::findRecord(const ClientSession& session) {
    const auto found = records_.find(session.id);
    return found == records_.end() ? nullptr : &found->second;
}

const ClientRecord* SessionList::findRecord(const ClientSession& session) const {
    const auto found = records_.find(session.id);
    return found == records_.end() ? nullptr : &found->second;
}

bool SessionList::contains(const ClientSession& session) const {
    return here_.contains(session.id);
}

void SessionList::sayFarewell(const SessionPointer& session, const std::string& reason,
                              const std::optional<std::string>& message) {
    // An id noted for a session already gone would stay in the set, since remove returns early for
    // ids not in here_.
    if (here_.contains(session->id)) {
        toldFarewell_.insert(session->id);
    }
    session->farewell(reason, message);
}

bool SessionList::wasToldFarewell(const ClientSession& session) const {
    return toldFarewell_.contains(session.id);
}

void SessionList::shareKeyEncoderPlaces(const ClientSession& session) {
    // Without the membership check, record would make an entry for a departed session that no
    // later remove takes out.
    if (!session.clientFingerprint || !here_.contains(session.id)) {
        return;
    }
    record(session).encoderBudget = std::make_shared<EncoderBudget>(
        ClientRecord::encoderPlaces, keyEncoderBudget(*session.clientFingerprint));
}

std::shared_ptr<EncoderBudget> SessionList::keyEncoderBudget(const Fingerprint& key) {
    // Keys whose budget nobody holds any more are dropped here, so the map doesn't grow with every
    // key ever seen.
    std::erase_if(keyBudgets_, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = keyBudgets_[key];
    auto budget = slot.lock();
    if (!budget) {
        // Half the host's units, rounded down but at least 1: 7 gives 3, and 1 gives 1.
        budget =
            std::make_shared<EncoderBudget>(keyEncoderPlaces, hostEncoders_, std::max(hostUnits_ / 2, 1));
        slot = budget;
    }
    return budget;
}

bool SessionList::anyPaired() const {
    return std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->paired(); });
}

bool SessionList::anyWatched() const {
    return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& s) {
        const auto* record = findRecord(*s);
        return s->paired() && record && !record->streams.empty();
    });
}

std::vector<ConnectedClient> SessionList::clients(const Catalog* catalog) const {
    struct Row {
        std::string key;
        ConnectedClient client;
    };
    std::vector<Row> rows;
    for (const auto& session : sessions_) {
        if (!session->hello()) {
            continue;
        }
        ConnectedClient client;
        client.id = session->id;
        client.name = session->hello()->name;
        client.platform = session->hello()->platform;
        client.paired = session->paired();
        if (const auto* record = findRecord(*session)) {
            for (const auto& [number, pipeline] : record->streams) {
                if (pipeline) {
                    client.streams.push_back(streamLabel(*pipeline, catalog));
                }
            }
        }
        if (session->clientFingerprint) {
            client.fingerprint = Base64URL::encode(*session->clientFingerprint);
        }
        // The braces evaluate left to right, so the key is made before client is moved from.
        rows.push_back({nameOrderKey(client.name), std::move(client)});
    }
    // Stable, so clients with equal keys stay in admission order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    std::vector<ConnectedClient> clients;
    clients.reserve(rows.size());
    for (auto& row : rows) {
        clients.push_back(std::move(row.client));
    }
    return clients;
}

}  // namespace Pravio
