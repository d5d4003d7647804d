#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "shared/base/Bytes.h"
#include "shared/wire/Codec.h"

namespace Pravio {

// What a stream pipeline uses of its client session's send path. Every operation may be called
// from any thread; the session guards its counts with its send lock.
class PipelineSession {
public:
    virtual ~PipelineSession() = default;

    // Queues one framed message, keeping the order of messages per session and counting its
    // bytes as in flight until the link has taken them.
    virtual void send(Bytes message) = 0;
    // Whether an encoded frame goes out now; when not, the stream drops it.
    virtual bool takesFrame(bool isKey) = 0;
    // Sends a ping probe unless the session's own rate limit forbids it.
    virtual void sendProbe() = 0;
    // A bit rate for one stream from the measured delivery rate; none without fresh measurements.
    virtual std::optional<std::int64_t> suggestedBitrate() = 0;
    // True when the stream may submit another picture now. When false the session keeps
    // `resume` (replacing an older one of the same stream) and calls it once sending may go on,
    // never while holding its send lock.
    virtual bool mayProceed(std::uint16_t streamID, std::int64_t limit, std::function<void()> resume) = 0;
    // The codec agreed with the client.
    virtual Codec codec() const = 0;
};

}  // namespace Pravio
