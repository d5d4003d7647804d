#pragma once

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/service/ClientRecord.h"
#include "host/service/ClientSession.h"
#include "host/service/ConnectedClient.h"
#include "shared/identity/Fingerprint.h"

namespace Pravio {

class Catalog;
class EncoderBudget;

// The admitted sessions, paired or not, in admission order, what the host keeps for each of them
// (its record) and which of them were told farewell. Adding a session and asking about one cost the
// same however many there are, so a flood of connections can't slow each next one down. Main queue
// only.
class SessionList {
public:
    using SessionPointer = std::shared_ptr<ClientSession>;
    using const_iterator = std::vector<SessionPointer>::const_iterator;

    void add(SessionPointer session);
    // The session's record, taken out with it; none when the session wasn't here.
    std::optional<ClientRecord> remove(const SessionPointer& session);
    bool contains(const ClientSession& session) const;

    // Every farewell the controller sends goes through here, so admission can skip sessions that
    // are already leaving and a refused session's later Pair is ignored.
    void sayFarewell(const SessionPointer& session, const std::string& reason,
                     const std::optional<std::string>& message = std::nullopt);
    bool wasToldFarewell(const ClientSession& session) const;

    // An admitted session's record; `record` makes an empty one for a session that has none.
    ClientRecord& record(const ClientSession& session);
    ClientRecord* findRecord(const ClientSession& session);
    const ClientRecord* findRecord(const ClientSession& session) const;

    const std::vector<SessionPointer>& all() const { return sessions_; }
    const_iterator begin() const { return sessions_.begin(); }
    const_iterator end() const { return sessions_.end(); }
    bool empty() const { return sessions_.empty(); }

    // A paired session's encoders draw on the places of its device key as well as on its own: the
    // key's places are made with its first session and kept while any holds them, so a key that
    // opens session after session still gets only these.
    void shareKeyEncoderPlaces(const ClientSession& session);

    bool anyPaired() const;
    // A paired session has at least one open stream: someone watches the desktop.
    bool anyWatched() const;
    // The greeted sessions as the interface lists them, by name; the catalog names their streams.
    std::vector<ConnectedClient> clients(const Catalog* catalog) const;

    // Encoder places of one device key: two sessions' worth, so a device that reconnects while its
    // old session is still timing out gets its streams back.
    static constexpr int keyEncoderPlaces = 20;

    // The host's encoders together weigh no more than `hostUnits` (EncoderBudget::hostUnits of the
    // machine's memory when none is given), and one device's no more than half of that, so another
    // device always has room for its own.
    explicit SessionList(std::optional<int> hostUnits = std::nullopt);
    const EncoderBudget& hostEncoderBudget() const { return *hostEncoders_; }

private:
    std::shared_ptr<EncoderBudget> keyEncoderBudget(const Fingerprint& key);

    // Session ids are random: any eight of their bytes spread well.
    struct IDHash {
        std::size_t operator()(const ClientSession::ID& id) const {
            std::size_t value = 0;
            std::memcpy(&value, id.data(), sizeof value);
            return value;
        }
    };

    std::vector<SessionPointer> sessions_;
    std::unordered_map<ClientSession::ID, ClientRecord, IDHash> records_;  // of the sessions here
    std::unordered_set<ClientSession::ID, IDHash> here_;
    std::unordered_set<ClientSession::ID, IDHash> toldFarewell_;  // of sessions still here only
    std::map<Fingerprint, std::weak_ptr<EncoderBudget>> keyBudgets_;
    const int hostUnits_;
    const std::shared_ptr<EncoderBudget> hostEncoders_;
};

}  // namespace Pravio
