#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/service/ClientRecord.h"
#include "host/service/ClientSession.h"
#include "host/service/ConnectedClient.h"

namespace Pravio {

class Catalog;

// The admitted sessions, paired or not, in admission order, what the host keeps for each of them
// (its record) and which of them were told farewell. Main queue only.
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

    bool anyPaired() const;
    // A paired session has at least one open stream: someone watches the desktop.
    bool anyWatched() const;
    // The greeted sessions as the interface lists them, by name; the catalog names their streams.
    std::vector<ConnectedClient> clients(const Catalog* catalog) const;

private:
    std::vector<SessionPointer> sessions_;
    std::map<ClientSession::ID, ClientRecord> records_;  // of the sessions here
    std::set<ClientSession::ID> toldFarewell_;           // of admitted sessions only
};

}  // namespace Pravio
