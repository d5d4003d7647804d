#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Pravio {

class ClientSession;
class StreamPipeline;
struct ClientRecord;

// What the streams and the input path ask of the controller that owns them and the sessions.
// Main queue only.
class StreamOwner {
public:
    virtual ~StreamOwner() = default;

    // Every admitted session, in admission order.
    virtual const std::vector<std::shared_ptr<ClientSession>>& admittedSessions() const = 0;
    // The admitted session whose stream `pipeline` is; none once that session has gone.
    virtual std::shared_ptr<ClientSession> sessionOf(const StreamPipeline& pipeline) const = 0;
    // What the controller keeps for an admitted session (its streams among it); `findRecord` is
    // none for a session that has gone.
    virtual ClientRecord& record(const ClientSession& session) = 0;
    virtual ClientRecord* findRecord(const ClientSession& session) = 0;
    // A stream was opened or has ended: the client list shows it.
    virtual void streamsChanged() = 0;
    // Ends a stream for `reason`, telling its client when `tell`; first its input lets go of
    // anything it holds pressed.
    virtual void closeStream(StreamPipeline& pipeline, const std::string& reason, bool tell) = 0;
};

}  // namespace Pravio
