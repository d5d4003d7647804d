#pragma once

#include <functional>
#include <memory>

#include "shared/base/Bytes.h"
#include "shared/wire/VideoConfig.h"

namespace Pravio {

class SerialQueue;

// Where one stream's video goes: the host link hands it each configuration and frame straight from
// its reader, on the network queue, never through the main thread. The video surface implements it.
class StreamSink {
public:
    virtual ~StreamSink() = default;

    // Network queue. A configuration comes before the key frame it describes.
    virtual void configure(const VideoConfig& config) = 0;
    // Network queue. One access unit: NAL units behind length prefixes of the configured size.
    virtual void feed(Bytes frame, bool keyframe) = 0;
    // Main thread. Drops the decoder state; the sink waits for a new configuration and key frame.
    // A sink the link has released is reset and then gets nothing more.
    virtual void reset() = 0;
};

// Makes the sink of a new stream. onDecodeTrouble may be called on the network queue or on a thread
// of the sink's own whenever the sink needs a key frame; the link asks the host for one.
using StreamSinkFactory =
    std::function<std::shared_ptr<StreamSink>(SerialQueue& queue, std::function<void()> onDecodeTrouble)>;

}  // namespace Pravio
