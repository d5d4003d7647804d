#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/HostPlatform.h"
#include "host/base/ScreenRect.h"
#include "host/service/DisplayWait.h"
#include "shared/base/Executor.h"
#include "shared/messages/OpenStream.h"

namespace Pravio {

class Catalog;
class ClientSession;
class DisplayWake;
class StreamOwner;
class StreamPipeline;
struct ShareableWindow;

// The host's streams: opening one for a session, finding what it captures (a display, or a window
// fitted to the viewer first), waiting for a screen that sleeps or is away, recovering a stream
// whose source stopped, and giving a window back its own size when the last stream showing it
// ends. Keeps per stream what it needs beside the pipeline. Main queue only.
class HostStreams : public std::enable_shared_from_this<HostStreams> {
public:
    using PipelinePointer = std::shared_ptr<StreamPipeline>;
    using SessionPointer = std::shared_ptr<ClientSession>;

    struct Parts {
        std::shared_ptr<Executor> main;
        std::shared_ptr<Executor> global;  // the pipelines' encoders
        std::shared_ptr<Executor>
            worker;  // where the desktop is asked for a window's record, and windows fitted
        HostPlatform platform;
        std::shared_ptr<Catalog> catalog;
        std::shared_ptr<DisplayWake> displayWake;
    };

    // What is kept per stream beside the pipeline.
    struct StreamRecord {
        std::optional<ScreenRect> originalFrame;  // the window's frame before this stream resized it
        int restarts = 0;                         // the token of the newest deferred window start
        bool awaitedListing = false;              // whether it has waited for the first listing
    };

    // `owner` outlives the streams.
    static std::shared_ptr<HostStreams> make(StreamOwner& owner, Parts parts);

    // Opens stream number `stream` of `session`, replacing one of the same number.
    void openStream(const SessionPointer& session, std::uint16_t stream, const OpenStream& request);
    // (Re)starts the pipeline's capture on its current target; `applyFit` fits a window first.
    void startCapture(const PipelinePointer& pipeline, bool applyFit);
    bool recoverStream(StreamPipeline& pipeline, const std::string& reason);
    void streamEnded(StreamPipeline& pipeline, const std::weak_ptr<ClientSession>& session);
    void restoreWindowFrame(StreamPipeline& pipeline);
    StreamRecord& streamRecord(const StreamPipeline& pipeline);

private:
    HostStreams(StreamOwner& owner, Parts parts);
    bool waitForDisplay(StreamPipeline& pipeline, const std::string& reason);
    // Starts the capture again once the catalog has listed for the first time, or after a while.
    void awaitFirstListing(const PipelinePointer& pipeline, bool applyFit);
    void startWindowStream(const PipelinePointer& pipeline, const ShareableWindow& record, ScreenRect box,
                           double scale);
    // Fits the window to the viewport on the worker, then goes on with afterFit on the main queue.
    void fitWindowStart(const PipelinePointer& pipeline, int token, std::shared_ptr<ScreenRect> box,
                        double scale, const ShareableWindow& window, double width, double height);
    // Starts the stream of the start `token` from `box`, at once when the catalog's frame is the
    // window's, else once the desktop reports the window as it now is.
    void afterFit(const PipelinePointer& pipeline, int token, std::shared_ptr<ScreenRect> box, double scale,
                  const ShareableWindow& window, bool resized);
    void deferredWindowStart(const std::weak_ptr<StreamPipeline>& pipeline, int token,
                             std::shared_ptr<ScreenRect> box, double scale, ShareableWindow fallback,
                             int attempt);

    StreamOwner& owner_;
    const Parts parts_;
    DisplayWait displayWait_;
    std::map<const StreamPipeline*, StreamRecord> records_;
};

}  // namespace Pravio
