/*
 * Carries each stream of a client from its opening request to the return of its window's frame. An
 * open request puts a pipeline in the session's table, then resolves its source against the
 * catalog or window control and starts capture. A window may first be fitted to the client's
 * viewport, which moves the work to the worker queue and back to the main queue, where tables,
 * records and catalog are read and changed. Since those steps take time, every one holds the
 * stream weakly, and a per-stream counter lets a newer start overtake an older one. Sources that
 * aren't there yet wait for the first listing or for a display, and then go through the same start
 * again.
 */
#include "host/service/HostStreams.h"

#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "host/catalog/Catalog.h"
#include "host/control/WindowOperations.h"
#include "host/service/CatalogWindow.h"
#include "host/service/ClientRecord.h"
#include "host/service/ClientSession.h"
#include "host/service/InputPath.h"
#include "host/service/StreamOwner.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/Log.h"
#include "shared/base/Saturating.h"
#include "shared/base/ThreadPool.h"
#include "shared/messages/StreamState.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {
namespace {

constexpr std::string_view times = "\u00D7";
// Counted per session: with eight streams open, a ninth number is refused as "tooMany".
constexpr int maxStreams = 8;
// Waited before each look at the window's record; twenty attempts make at least 20 × 50 ms, one
// second, plus the time the listings take.
constexpr auto windowRecordWait = std::chrono::milliseconds(50);
constexpr int windowRecordAttempts = 20;
constexpr auto firstListingWait = std::chrono::seconds(5);

// Both parts are needed, so callers may dereference `source.window` once this returns true. A
// source of kind "window" without a number takes the display path in startCapture.
bool isWindowSource(const Source& source) {
    return source.kind == "window" && source.window.has_value();
}

// Viewport sizes come from the client, and converting a double that is out of an integer's range
// is undefined, hence the saturating cast.
std::string whole(double value) {
    return std::to_string(saturatingCast<std::int64_t>(value));
}

// Empty rectangles never intersect, nor do ones that merely share an edge: with a spanning 0 to
// 1920 and b starting at 1920, the test 1920 < 1920 fails.
bool intersects(const ScreenRect& a, const ScreenRect& b) {
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.minX() < b.maxX() &&
           b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Compares sizes and ignores positions. 800 by 600 matches 802 by 598; a width of 803 doesn't.
bool withinTwoPoints(const ScreenRect& a, const ScreenRect& b) {
    return std::abs(a.width - b.width) <= 2 && std::abs(a.height - b.height) <= 2;
}

std::string sessionName(const ClientSession& session) {
    return session.hello() ? session.hello()->name : std::string("A device");
}

}  // namespace

// The object must be owned by a shared_ptr from the start, because openStream and the waits call
// weak_from_this and shared_from_this.
std::shared_ptr<HostStreams> HostStreams::make(StreamOwner& owner, Parts parts) {
    return std::shared_ptr<HostStreams>(new HostStreams(owner, std::move(parts)));
}

// `parts` has been moved from by the time the display wait is made, so that reads `parts_`. This
// needs `parts_` to be declared before `displayWait_` in the class, as members are initialized in
// declaration order.
HostStreams::HostStreams(StreamOwner& owner, Parts parts)
    : owner_(owner),
      parts_(std::move(parts)),
      displayWait_(parts_.main, parts_.catalog, parts_.displayWake, parts_.platform) {}

// Creates an empty record when there is none. The key is the pipeline's address, so a record must
// go when its stream ends, or a later pipeline at the same address could inherit it.
HostStreams::StreamRecord& HostStreams::streamRecord(const StreamPipeline& pipeline) {
    return records_[&pipeline];
}

// Reopening a number that is in use closes the old stream first. The new pipeline is entered in
// the session's table and in the records before capture starts, since the start may end it right
// away or need its record.
void HostStreams::openStream(const SessionPointer& session, std::uint16_t stream, const OpenStream& request) {
    if (const auto old = owner_.record(*session).streams.find(stream);
        old != owner_.record(*session).streams.end()) {
        // A copy, not a reference: closing may take the entry out of the table through
        // streamEnded, and the pipeline has to live until the call returns.
        const auto replaced = old->second;
        owner_.closeStream(*replaced, "closed", false);
        owner_.record(*session).streams.erase(
            stream);  // in case the pipeline had ended before without leaving
    }
    // Tested after the replaced stream is gone, so a client at the limit can still reopen one of
    // its own numbers: eight open, one replaced, seven counted.
    if (owner_.record(*session).streams.size() >= maxStreams) {
        session->send(frame(MessageType::streamState, stream, false,
                            asBytes(encodeJSON(StreamState{.state = "ended", .reason = "tooMany"}))));
        return;
    }
    auto pipeline = StreamPipeline::make(
        stream, std::weak_ptr<PipelineSession>(session), request,
        StreamPipeline::Environment{parts_.main, parts_.global ? parts_.global : globalQueue(),
                                    parts_.platform.sources,
                                    VideoEncoder::Environment{.budget = owner_.record(*session).encoderBudget,
                                                              .log = owner_.record(*session).log},
                                    owner_.record(*session).log});
    // The pipeline stores the callbacks below, so they hold the host's streams and the session
    // weakly; strong references would let a stream keep its own owners alive.
    const std::weak_ptr<HostStreams> weakStreams = weak_from_this();
    const std::weak_ptr<ClientSession> weakSession = session;
    pipeline->setOnEnded([weakStreams, weakSession](StreamPipeline& ended, const std::string&) {
        if (const auto streams = weakStreams.lock()) {
            streams->streamEnded(ended, weakSession);
        }
    });
    // False tells the pipeline that nobody took over the recovery, which is also the answer when
    // the streams object is gone.
    pipeline->setRecover([weakStreams](StreamPipeline& failed, const std::string& reason) {
        const auto streams = weakStreams.lock();
        return streams && streams->recoverStream(failed, reason);
    });
    owner_.record(*session).streams[stream] = pipeline;
    records_[pipeline.get()] = StreamRecord{};

    const auto& source = request.source;
    const std::uint32_t number = source.window ? *source.window : source.display.value_or(0);
    const double width = request.area ? request.area->width : 0;
    const double height = request.area ? request.area->height : 0;
    // The device name and the source kind are the client's own text, so both are escaped before
    // they go into the log line.
    pipeline->logLine("Stream " + std::to_string(stream) + " for \"" + escapedForLog(sessionName(*session)) +
                      "\": " + escapedForLog(source.kind) + " " + std::to_string(number) + ", viewport " +
                      whole(width) + std::string(times) + whole(height) + " fit " +
                      (request.fit.value_or(false) ? "true" : "false"));
    // The fit is asked for with the opening. A start resumed after the first listing passes this
    // flag on, while one resumed by the display wait passes false, so the window isn't resized
    // again.
    startCapture(pipeline, true);
    owner_.streamsChanged();
}

// Branches on two questions: display or window, and whether the platform captures by window frames
// or by catalog records. It may return without a running capture, because the stream was ended, is
// waiting, or is being fitted; each of those continues from a later callback.
void HostStreams::startCapture(const PipelinePointer& pipeline, bool applyFit) {
    StreamPipeline& p = *pipeline;
    const Catalog& catalog = *parts_.catalog;
    WindowControl* control = parts_.platform.windows.get();
    const bool fromFrames = parts_.platform.captureTargets() == HostPlatform::CaptureTargets::windowFrames;
    if (!isWindowSource(p.source())) {
        if (fromFrames) {
            const auto screens = control ? control->screens() : std::vector<ScreenFrames>{};
            if (screens.empty()) {
                p.end("permission", true);
                return;
            }
            // Takes the first screen whatever display number the client named.
            p.startCapture(CaptureTarget{.source = p.source(), .rect = screens.front().frame, .scale = 1},
                           p.fps());
            return;
        }
        const auto& displays = catalog.displays;
        // Display number 0 means the same as no number: the primary display is wanted.
        const bool named = p.source().display && *p.source().display != 0;
        const DisplayInfo* chosen = nullptr;
        for (const auto& display : displays) {
            if (named ? display.id == *p.source().display : display.primary) {
                chosen = &display;
                break;
            }
        }
        // A named display that isn't listed falls back to the first one. With displays 1 and 2
        // listed, a request for 7 gets whichever comes first instead of ending.
        if (chosen == nullptr && !displays.empty()) {
            chosen = &displays.front();
        }
        // With nothing chosen this is the end iterator too, so the one test below covers both a
        // missing choice and a missing record, and `chosen` is not null after it.
        const auto record = chosen ? catalog.scDisplays.find(chosen->id) : catalog.scDisplays.end();
        if (record == catalog.scDisplays.end()) {
            // A viewer reopening its display as soon as a restarted host welcomes it asks before
            // the host has listed its displays: that listing, not the empty catalog, tells whether
            // the display is there.
            if (auto& waited = streamRecord(p); !catalog.hasListed() && !waited.awaitedListing) {
                // Set before waiting, so the next start of this stream doesn't wait for a listing
                // a second time but goes on to the display wait or the end.
                waited.awaitedListing = true;
                awaitFirstListing(pipeline, applyFit);
                return;
            }
            const std::string reason = named ? "displayRemoved" : "permission";
            // True means the display wait has taken the stream and will start it again; otherwise
            // it has to be ended here.
            if (!waitForDisplay(p, reason)) {
                p.end(reason, true);
            }
            return;
        }
        std::vector<ShareableApplication> excluded;
        if (catalog.ownApplication) {
            excluded.push_back(*catalog.ownApplication);
        }
        p.startCapture(CaptureTarget{.source = p.source(),
                                     .rect = record->second.frame,
                                     .scale = chosen->scale,
                                     .display = record->second,
                                     .excludedApplications = std::move(excluded)},
                       p.fps());
        return;
    }

    const std::uint32_t windowID = *p.source().window;
    auto& record = streamRecord(p);
    if (fromFrames) {
        // An answer also proves that `control` is set, which the fit below relies on when it
        // dereferences it.
        const auto frame = control ? windowBounds(*control, windowID) : std::nullopt;
        if (!frame) {
            p.end("notFound", true);
            return;
        }
        ScreenRect box = *frame;
        if (applyFit && p.fit() && p.viewport()) {
            // Kept before the resize and never overwritten, so what is given back at the end is
            // the frame from before the first fit.
            if (!record.originalFrame) {
                record.originalFrame = box;
            }
            control->setSize(
                windowID,
                ScreenSize{static_cast<double>(saturatingRound<std::int64_t>(p.viewport()->width)),
                           static_cast<double>(saturatingRound<std::int64_t>(p.viewport()->height))});
            // Read back because the window may have taken another size than the one asked for; if
            // it can't be read, the earlier frame stands.
            box = windowBounds(*control, windowID).value_or(box);
            parts_.main->post(weakly(parts_.catalog, [](Catalog& listing) { listing.refresh(false); }));
        }
        p.startCapture(CaptureTarget{.source = p.source(), .rect = box, .scale = 1}, p.fps());
        return;
    }

    const auto found = catalog.scWindows.find(windowID);
    if (found == catalog.scWindows.end()) {
        // A viewer that knew the window before this host started asks for it at once; the first
        // listing, not its absence from an empty catalog, tells whether it is there.
        if (!catalog.hasListed() && !record.awaitedListing) {
            record.awaitedListing = true;
            awaitFirstListing(pipeline, applyFit);
            return;
        }
        if (!waitForDisplay(p, "notFound")) {
            p.end("notFound", true);
        }
        return;
    }
    // A copy, since the fit and the wait for the new size outlast this call and a later listing
    // may replace the catalog's record.
    const ShareableWindow window = found->second;
    // The best known frame, in this order: window control's live bounds, the catalog's frame, the
    // record's own. It is shared so that the frame found by the fit reaches the later steps; its
    // contents are read and written on the main queue alone.
    auto box = std::make_shared<ScreenRect>(window.frame);
    if (const auto bounds = control ? windowBounds(*control, windowID) : std::nullopt) {
        *box = *bounds;
    } else if (const auto frame = catalog.frames.find(windowID); frame != catalog.frames.end()) {
        *box = frame->second;
    }
    // Stays 2 when the window, its display, or that display's entry isn't in the catalog.
    double scale = 2;
    for (const auto& info : catalog.windows) {
        if (info.id == windowID) {
            if (info.display) {
                for (const auto& display : catalog.displays) {
                    if (display.id == *info.display) {
                        scale = display.scale;
                        break;
                    }
                }
            }
            break;
        }
    }
    // Each start takes a new number and hands it to its later steps. If a first start holds 1 and
    // a second raises the counter to 2, the first finds 1 != 2 and stops before capturing.
    record.restarts += 1;
    if (applyFit && p.fit() && p.viewport() && control) {
        const double width = static_cast<double>(saturatingRound<std::int64_t>(p.viewport()->width));
        const double height = static_cast<double>(saturatingRound<std::int64_t>(p.viewport()->height));
        fitWindowStart(pipeline, record.restarts, box, scale, window, width, height);
        return;
    }
    afterFit(pipeline, record.restarts, box, scale, window, false);
}

// The window manager takes its time to carry a fit out, or never does: the worker waits for it, and
// the stream starts on the main queue from the frame the fit left, after every window change asked
// for before it.
void HostStreams::fitWindowStart(const PipelinePointer& pipeline, int token, std::shared_ptr<ScreenRect> box,
                                 double scale, const ShareableWindow& window, double width, double height) {
    const std::weak_ptr<HostStreams> weakHost = weak_from_this();
    const std::weak_ptr<StreamPipeline> weakPipeline = pipeline;
    // The worker never holds the streams: their last reference must not go on that thread.
    parts_.worker->post([weakHost, weakPipeline, token, box, scale, window, width, height,
                         control = parts_.platform.windows, main = parts_.main] {
        // `control` can't be null here, as startCapture fits only with window control present. The
        // lambda's own shared reference keeps it alive while the worker runs.
        const auto change = fitWindow(*control, controlledWindow(window), width, height);
        main->post([weakHost, weakPipeline, token, box, scale, window, change] {
            const auto host = weakHost.lock();
            const auto pipeline = weakPipeline.lock();
            if (!host || !pipeline || pipeline->ended()) {
                return;
            }
            bool resized = false;
            // Without a change reported, the box keeps the frame it had and `resized` stays false.
            if (change) {
                const auto& [before, after] = *change;
                // Kept even when a newer start overtook this one: the frame to give back is the first.
                if (auto& record = host->streamRecord(*pipeline); !record.originalFrame && before != after) {
                    // A fit that left the frame as it was records nothing, so nothing is restored
                    // when the stream ends.
                    record.originalFrame = before;
                }
                *box = after;
                // A mere move doesn't count, because the wait that follows compares sizes alone.
                resized = before.width != after.width || before.height != after.height;
            }
            host->afterFit(pipeline, token, box, scale, window, resized);
        });
    });
}

// Starts capture at once when the window's record already has the right size, and otherwise waits
// for the desktop to report it.
void HostStreams::afterFit(const PipelinePointer& pipeline, int token, std::shared_ptr<ScreenRect> box,
                           double scale, const ShareableWindow& window, bool resized) {
    auto& record = streamRecord(*pipeline);
    if (record.restarts != token) {
        return;  // a newer start of this stream is on its way
    }
    // `resized` is tested apart from the tolerance because `window` was recorded before the fit: a
    // change from 800 to 801 wide would pass as equal although the record is old.
    if (!resized && withinTwoPoints(window.frame, *box)) {
        startWindowStream(pipeline, window, *box, scale);
        return;
    }
    // The wait gets a number of its own, so token 1 becomes 2 here and any start after this makes
    // the wait stale.
    record.restarts += 1;
    deferredWindowStart(pipeline, record.restarts, std::move(box), scale, window, 1);
}

// The display comes from the catalog's entry for the window, or else is the first one that
// overlaps the box. It may stay empty, and capture is started all the same.
void HostStreams::startWindowStream(const PipelinePointer& pipeline, const ShareableWindow& record,
                                    ScreenRect box, double scale) {
    const Catalog& catalog = *parts_.catalog;
    std::optional<ShareableDisplay> display;
    for (const auto& info : catalog.windows) {
        if (info.id == record.windowID) {
            if (info.display) {
                if (const auto found = catalog.scDisplays.find(*info.display);
                    found != catalog.scDisplays.end()) {
                    display = found->second;
                }
            }
            break;
        }
    }
    if (!display) {
        for (const auto& [id, candidate] : catalog.scDisplays) {
            if (intersects(candidate.frame, box)) {
                display = candidate;
                break;
            }
        }
    }
    pipeline->startCapture(
        CaptureTarget{
            .source = pipeline->source(), .rect = box, .scale = scale, .window = record, .display = display},
        pipeline->fps());
}

// Waits for the desktop to report the window at the size it was given before capture starts, so the
// first picture isn't one of the old size. Each attempt asks the desktop on the worker queue.
void HostStreams::deferredWindowStart(const std::weak_ptr<StreamPipeline>& weakPipeline, int token,
                                      std::shared_ptr<ScreenRect> box, double scale, ShareableWindow fallback,
                                      int attempt) {
    const std::weak_ptr<HostStreams> weakHost = weak_from_this();
    parts_.main->postAfter(windowRecordWait, [weakHost, weakPipeline, token, box, scale, fallback, attempt] {
        const auto host = weakHost.lock();
        const auto pipeline = weakPipeline.lock();
        if (!host || !pipeline || pipeline->ended()) {
            return;
        }
        // May be null; then no record is ever found, and after the last attempt the fallback
        // record is used.
        const auto platform = host->parts_.platform.desktop;
        const std::uint32_t windowID = *pipeline->source().window;
        // The worker never holds the streams: their last reference must not go on that thread.
        auto ask = [weakHost, weakPipeline, token, box, scale, fallback, attempt, platform, windowID,
                    main = host->parts_.main] {
            std::optional<ShareableWindow> listed;
            if (platform) {
                const auto result = platform->list();
                // A failed listing counts like one without the window: another attempt, as long as
                // there are any left.
                if (result.listing) {
                    for (const auto& window : result.listing->content.windows) {
                        if (window.windowID == windowID) {
                            listed = window;
                            break;
                        }
                    }
                }
            }
            main->post([weakHost, weakPipeline, token, box, scale, fallback, attempt, listed] {
                const auto host = weakHost.lock();
                const auto pipeline = weakPipeline.lock();
                if (!host || !pipeline || pipeline->ended()) {
                    return;
                }
                const bool fits = listed && withinTwoPoints(listed->frame, *box);
                // Attempts run from 1 to 20. The twentieth goes on even when the size doesn't fit,
                // so a window that never reaches it still gets its stream.
                if (!fits && attempt < windowRecordAttempts) {
                    host->deferredWindowStart(weakPipeline, token, box, scale, fallback, attempt + 1);
                    return;
                }
                // Looked at again right before starting, since a newer start may have come during
                // the wait.
                if (host->streamRecord(*pipeline).restarts != token) {
                    return;
                }
                const std::optional<ShareableWindow>& record = listed;
                const double rw = record ? record->frame.width : 0;
                const double rh = record ? record->frame.height : 0;
                pipeline->logLine("Stream " + std::to_string(pipeline->streamID()) + ": capture record " +
                                  whole(rw) + std::string(times) + whole(rh) + " for window " +
                                  whole(box->width) + std::string(times) + whole(box->height));
                // A listed record is preferred even at the wrong size; the one from before the fit
                // serves when the window wasn't listed, and the log line above then shows a record
                // of 0×0.
                host->startWindowStream(pipeline, record ? *record : fallback, *box, scale);
            });
        };
        host->parts_.worker->post(std::move(ask));
    });
}

// On true the wait owns the next step and calls startCapture without the fit; on false the caller
// has to end the stream or let it end.
bool HostStreams::waitForDisplay(StreamPipeline& pipeline, const std::string& reason) {
    // Only a stream of an admitted session waits; the wait tells that session.
    if (!owner_.sessionOf(pipeline)) {
        return false;
    }
    return displayWait_.waitForDisplay(
        pipeline, reason,
        weakly(shared_from_this(), [](HostStreams& streams, const PipelinePointer& waiting) {
            streams.startCapture(waiting, false);
        }));
}

// Comes back into startCapture with `awaitedListing` already set, so if five seconds pass without
// a listing, that start takes the path for a missing source.
void HostStreams::awaitFirstListing(const PipelinePointer& pipeline, bool applyFit) {
    pipeline->logLine("Stream " + std::to_string(pipeline->streamID()) + ": waiting for the first listing");
    const std::weak_ptr<HostStreams> weakStreams = weak_from_this();
    const std::weak_ptr<StreamPipeline> weakPipeline = pipeline;
    // Whichever comes first, the listing or the bound, starts it; the other finds it started.
    auto tried = std::make_shared<bool>(false);
    auto retry = [weakStreams, weakPipeline, tried, applyFit] {
        if (std::exchange(*tried, true)) {
            return;
        }
        const auto streams = weakStreams.lock();
        const auto waiting = weakPipeline.lock();
        if (streams && waiting && !waiting->ended()) {
            streams->startCapture(waiting, applyFit);
        }
    };
    // Copied here and moved in the next line, so the order matters; both copies share the `tried`
    // flag.
    parts_.catalog->afterFirstListing(retry);
    parts_.main->postAfter(firstListingWait, std::move(retry));
}

bool HostStreams::recoverStream(StreamPipeline& pipeline, const std::string& reason) {
    return waitForDisplay(pipeline, reason);
}

// Cleans up after a pipeline that has ended: takes it out of its session's table, gives the window
// its frame back and drops the record. When the session is gone or the table no longer holds this
// pipeline, just the record is dropped.
void HostStreams::streamEnded(StreamPipeline& pipeline, const std::weak_ptr<ClientSession>& weakSession) {
    const auto session = weakSession.lock();
    // A session that has gone took its record, and its streams, with it.
    ClientRecord* const client = session ? owner_.findRecord(*session) : nullptr;
    const auto entry = client ? client->streams.find(pipeline.streamID()) : decltype(client->streams.end()){};
    // The number alone isn't enough: a reopened stream 3 may already stand in the table under the
    // old one's number, and the old one's end must not remove it.
    if (!client || entry == client->streams.end() || entry->second.get() != &pipeline) {
        records_.erase(&pipeline);
        return;
    }
    // The table's reference may be the last one: keep the pipeline alive until this returns.
    const auto keep = entry->second;
    client->streams.erase(entry);
    // Has to come before the record is erased, because the original frame is kept there.
    restoreWindowFrame(pipeline);
    records_.erase(&pipeline);
    owner_.streamsChanged();
}

void HostStreams::restoreWindowFrame(StreamPipeline& pipeline) {
    const auto record = records_.find(&pipeline);
    if (record == records_.end() || !record->second.originalFrame || !isWindowSource(pipeline.source())) {
        return;
    }
    const ScreenRect original = *record->second.originalFrame;
    const std::uint32_t windowID = *pipeline.source().window;
    // While another stream of an admitted session shows the same window, the window keeps its
    // fitted size, so that stream's picture isn't changed under it.
    for (const auto& session : owner_.admittedSessions()) {
        for (const auto& [number, other] : owner_.record(*session).streams) {
            if (other.get() != &pipeline && isWindowSource(other->source()) &&
                *other->source().window == windowID) {
                return;
            }
        }
    }
    WindowControl* control = parts_.platform.windows.get();
    if (parts_.platform.captureTargets() == HostPlatform::CaptureTargets::windowFrames) {
        // Its windows are sized by number, at once and without fail while they exist.
        if (control) {
            // The size is enough, since the fit on this kind of platform changes nothing but the
            // size.
            control->setSize(windowID, ScreenSize{original.width, original.height});
        }
        return;
    }
    const std::string prefix =
        "Stream " + std::to_string(pipeline.streamID()) + ": window " + std::to_string(windowID);
    const std::string size = whole(original.width) + std::string(times) + whole(original.height);
    const Catalog& catalog = *parts_.catalog;
    const auto found = catalog.scWindows.find(windowID);
    // The owning process is needed to find the window again, so a record without one is treated
    // like a missing window.
    if (found == catalog.scWindows.end() || !found->second.owningApplication || !control) {
        pipeline.logLine(prefix + " gone; nothing to restore");
        return;
    }
    const auto& window = found->second;
    // The window's own bounds first: the catalog's frame may still be the one from before the fit
    // when the stream ends before the next listing.
    const auto frame = catalog.frames.find(windowID);
    ScreenRect current = frame != catalog.frames.end() ? frame->second : window.frame;
    if (const auto bounds = windowBounds(*control, windowID)) {
        current = *bounds;
    }
    // Moving and sizing wait for the window manager: on the worker, after whatever it was asked before.
    parts_.worker->post([control = parts_.platform.windows, pid = window.owningApplication->processID,
                         title = window.title.value_or(""), current, original, prefix, size,
                         share = pipeline.logShare()] {
        // The window is looked up by process, title and present frame, which is why `current` has
        // to be as fresh as possible.
        if (const auto element = findAXWindow(*control, pid, title, current)) {
            setAXFrame(*control, *element, original);
            // Logged through the share taken beforehand, as the pipeline itself may be destroyed
            // before the worker gets here.
            logWithin(share, prefix + " restored to " + size);
        } else {
            logWithin(share, prefix + " NOT restored (no AX match) to " + size);
        }
    });
}

}  // namespace Pravio
