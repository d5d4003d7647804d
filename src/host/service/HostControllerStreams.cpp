// The host controller's dispatch of a paired session's messages and the life of its streams.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "host/catalog/Catalog.h"
#include "host/control/DisplayWake.h"
#include "host/control/InputInjector.h"
#include "host/control/WindowOperations.h"
#include "host/service/CatalogWindow.h"
#include "host/service/ClientSession.h"
#include "host/service/DesktopActions.h"
#include "host/service/HostController.h"
#include "host/service/PairingPresenter.h"
#include "host/service/Sharing.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/Log.h"
#include "shared/base/Saturating.h"
#include "shared/base/SerialQueue.h"
#include "shared/base/ThreadPool.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/UpdateStream.h"
#include "shared/messages/WindowAction.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {
namespace {

constexpr std::string_view times = "\u00D7";
constexpr int maxStreams = 8;
constexpr auto displayRetry = std::chrono::milliseconds(1500);
constexpr auto windowRecordWait = std::chrono::milliseconds(50);
constexpr int windowRecordAttempts = 20;

bool isWindowSource(const Source& source) {
    return source.kind == "window" && source.window.has_value();
}

std::string whole(double value) {
    return std::to_string(saturatingCast<std::int64_t>(value));
}

bool intersects(const ScreenRect& a, const ScreenRect& b) {
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.minX() < b.maxX() &&
           b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

bool withinTwoPoints(const ScreenRect& a, const ScreenRect& b) {
    return std::abs(a.width - b.width) <= 2 && std::abs(a.height - b.height) <= 2;
}

std::string sessionName(const ClientSession& session) {
    return session.hello() ? session.hello()->name : std::string("A device");
}

}  // namespace

HostController::StreamRecord& HostController::streamRecord(const StreamPipeline& pipeline) {
    return streamRecords_[&pipeline];
}

void HostController::sendTo(const SessionPointer& session, MessageType type, std::uint16_t stream,
                            ByteView body) {
    session->send(frame(type, stream, false, body));
}

void HostController::releaseHeldButtons(const ScreenRect& rect) {
    for (const auto& button : injector_->buttons()) {
        if (button.down) {
            injector_->releaseButtons(rect);
            return;
        }
    }
}

namespace {

// A peer's launches, window actions and input write at most LogBudget's share of log lines a
// second; the rest are counted and the count is logged once the next second begins.
template <class Work>
void loggingWithinBudget(ClientSession& session, Executor::Clock::time_point now, Work&& work) {
    const bool loud = session.logBudget.take(now);
    if (const auto leftOut = session.logBudget.leftOutReport()) {
        log(escapedForLog(session.description()) + ": " + std::to_string(*leftOut) + " log lines left out");
    }
    LogMute mute(!loud);
    work();
    session.logBudget.leftOut(mute.leftOut());
}

}  // namespace

void HostController::handleMessage(const SessionPointer& session, MessageType type, std::uint16_t stream,
                                   ByteView body) {
    const auto pipelineFor = [&]() -> PipelinePointer {
        const auto found = session->streams.find(stream);
        return found == session->streams.end() ? nullptr : found->second;
    };
    switch (type) {
        case MessageType::launchApp:
            if (const auto request = decodeJSON<LaunchApp>(body)) {
                loggingWithinBudget(*session, main_->now(), [&] { actions_->launchApp(request->app); });
            }
            break;
        case MessageType::windowAction:
            if (const auto request = decodeJSON<WindowAction>(body)) {
                loggingWithinBudget(*session, main_->now(), [&] {
                    actions_->windowActionReceived(request->action, request->window);
                });
            }
            break;
        case MessageType::openStream:
            if (stream != 0) {
                if (const auto request = decodeJSON<OpenStream>(body)) {
                    openStream(session, stream, *request);
                }
            }
            break;
        case MessageType::updateStream:
            if (const auto pipeline = pipelineFor()) {
                if (const auto update = decodeJSON<UpdateStream>(body)) {
                    pipeline->applyUpdate(*update, 120);
                    startCapture(pipeline, true);
                }
            }
            break;
        case MessageType::closeStream:
            if (const auto pipeline = pipelineFor()) {
                releaseHeldButtons(pipeline->rect);
                pipeline->end("closed", true);
            }
            break;
        case MessageType::requestKeyframe:
            if (const auto pipeline = pipelineFor(); pipeline && pipeline->encoder) {
                pipeline->encoder->requestKeyFrame();
            }
            break;
        case MessageType::input:
            if (const auto pipeline = pipelineFor()) {
                if (const auto input = decodeJSON<Input>(body)) {
                    loggingWithinBudget(*session, main_->now(), [&] { handleInput(*input, pipeline); });
                }
            }
            break;
        case MessageType::clipboard:
            if (shareClipboard_) {
                if (const auto clipboard = decodeJSON<Clipboard>(body)) {
                    sharing_->clipboardReceived(session, *clipboard);
                }
            }
            break;
        default:
            break;
    }
}

void HostController::openStream(const SessionPointer& session, std::uint16_t stream,
                                const OpenStream& request) {
    if (const auto old = session->streams.find(stream); old != session->streams.end()) {
        const auto replaced = old->second;
        releaseHeldButtons(replaced->rect);
        replaced->end("closed", false);
        session->streams.erase(stream);  // in case the pipeline had ended before without leaving
    }
    if (session->streams.size() >= maxStreams) {
        sendTo(session, MessageType::streamState, stream,
               asBytes(encodeJSON(StreamState{.state = "ended", .reason = "tooMany"})));
        return;
    }
    auto pipeline = StreamPipeline::make(
        stream, std::weak_ptr<PipelineSession>(session), request,
        StreamPipeline::Environment{main_, global_ ? global_ : globalQueue(), setup_.platform.sources,
                                    VideoEncoder::Environment{.budget = session->encoderBudget}});
    const std::weak_ptr<HostController> weakHost = weak_from_this();
    const std::weak_ptr<ClientSession> weakSession = session;
    pipeline->onEnded = [weakHost, weakSession](StreamPipeline& ended, const std::string&) {
        if (const auto host = weakHost.lock()) {
            host->streamEnded(ended, weakSession);
        }
    };
    pipeline->recover = [weakHost](StreamPipeline& failed, const std::string& reason) {
        const auto host = weakHost.lock();
        return host && host->recoverStream(failed, reason);
    };
    session->streams[stream] = pipeline;
    streamRecords_[pipeline.get()] = StreamRecord{};

    const auto& source = request.source;
    const std::uint32_t number = source.window ? *source.window : source.display.value_or(0);
    const double width = request.area ? request.area->width : 0;
    const double height = request.area ? request.area->height : 0;
    log("Stream " + std::to_string(stream) + " for \"" + escapedForLog(sessionName(*session)) +
        "\": " + escapedForLog(source.kind) + " " + std::to_string(number) + ", viewport " + whole(width) +
        std::string(times) + whole(height) + " fit " + (request.fit.value_or(false) ? "true" : "false"));
    startCapture(pipeline, true);
    publishClients();
}

void HostController::startCapture(const PipelinePointer& pipeline, bool applyFit) {
    StreamPipeline& p = *pipeline;
    WindowControl* control = setup_.platform.windows.get();
    // A desktop drawn here has no shareable records: its window control's frames are the targets.
    const bool drawn = setup_.platform.drawnHere();
    if (!isWindowSource(p.source)) {
        if (drawn) {
            const auto screens = control ? control->screens() : std::vector<ScreenFrames>{};
            if (screens.empty()) {
                p.end("permission", true);
                return;
            }
            p.startCapture(CaptureTarget{.source = p.source, .rect = screens.front().frame, .scale = 1},
                           p.fps);
            return;
        }
        const auto& displays = catalog_->displays;
        const bool named = p.source.display && *p.source.display != 0;
        const DisplayInfo* chosen = nullptr;
        for (const auto& display : displays) {
            if (named ? display.id == *p.source.display : display.primary) {
                chosen = &display;
                break;
            }
        }
        if (chosen == nullptr && !displays.empty()) {
            chosen = &displays.front();
        }
        const auto record = chosen ? catalog_->scDisplays.find(chosen->id) : catalog_->scDisplays.end();
        if (record == catalog_->scDisplays.end()) {
            const std::string reason = named ? "displayRemoved" : "permission";
            if (!waitForDisplay(p, reason)) {
                p.end(reason, true);
            }
            return;
        }
        std::vector<ShareableApplication> excluded;
        if (catalog_->ownApplication) {
            excluded.push_back(*catalog_->ownApplication);
        }
        p.startCapture(CaptureTarget{.source = p.source,
                                     .rect = record->second.frame,
                                     .scale = chosen->scale,
                                     .display = record->second,
                                     .excludedApplications = std::move(excluded)},
                       p.fps);
        return;
    }

    const std::uint32_t windowID = *p.source.window;
    auto& record = streamRecord(p);
    if (drawn) {
        const auto frame = control ? windowBounds(*control, windowID) : std::nullopt;
        if (!frame) {
            p.end("notFound", true);
            return;
        }
        ScreenRect box = *frame;
        if (applyFit && p.fit && p.viewport) {
            if (!record.originalFrame) {
                record.originalFrame = box;
            }
            control->setSize(
                windowID, ScreenSize{static_cast<double>(saturatingRound<std::int64_t>(p.viewport->width)),
                                     static_cast<double>(saturatingRound<std::int64_t>(p.viewport->height))});
            box = windowBounds(*control, windowID).value_or(box);
            main_->post(
                weakly(shared_from_this(), [](HostController& host) { host.catalog_->refresh(false); }));
        }
        p.startCapture(CaptureTarget{.source = p.source, .rect = box, .scale = 1}, p.fps);
        return;
    }

    const auto found = catalog_->scWindows.find(windowID);
    if (found == catalog_->scWindows.end()) {
        if (!waitForDisplay(p, "notFound")) {
            p.end("notFound", true);
        }
        return;
    }
    const ShareableWindow window = found->second;
    auto box = std::make_shared<ScreenRect>(window.frame);
    if (const auto bounds = control ? windowBounds(*control, windowID) : std::nullopt) {
        *box = *bounds;
    } else if (const auto frame = catalog_->frames.find(windowID); frame != catalog_->frames.end()) {
        *box = frame->second;
    }
    bool resized = false;
    if (applyFit && p.fit && p.viewport && control) {
        const double width = static_cast<double>(saturatingRound<std::int64_t>(p.viewport->width));
        const double height = static_cast<double>(saturatingRound<std::int64_t>(p.viewport->height));
        if (const auto change = fitWindow(*control, controlledWindow(window), width, height)) {
            const auto& [before, after] = *change;
            if (!record.originalFrame && before != after) {
                record.originalFrame = before;
            }
            *box = after;
            resized = before.width != after.width || before.height != after.height;
        }
    }
    double scale = 2;
    for (const auto& info : catalog_->windows) {
        if (info.id == windowID) {
            if (info.display) {
                for (const auto& display : catalog_->displays) {
                    if (display.id == *info.display) {
                        scale = display.scale;
                        break;
                    }
                }
            }
            break;
        }
    }
    if (!resized && withinTwoPoints(window.frame, *box)) {
        startWindowStream(pipeline, window, *box, scale);
        return;
    }
    record.restarts += 1;
    deferredWindowStart(pipeline, record.restarts, box, scale, window, 1);
}

void HostController::startWindowStream(const PipelinePointer& pipeline, const ShareableWindow& record,
                                       ScreenRect box, double scale) {
    std::optional<ShareableDisplay> display;
    for (const auto& info : catalog_->windows) {
        if (info.id == record.windowID) {
            if (info.display) {
                if (const auto found = catalog_->scDisplays.find(*info.display);
                    found != catalog_->scDisplays.end()) {
                    display = found->second;
                }
            }
            break;
        }
    }
    if (!display) {
        for (const auto& [id, candidate] : catalog_->scDisplays) {
            if (intersects(candidate.frame, box)) {
                display = candidate;
                break;
            }
        }
    }
    pipeline->startCapture(
        CaptureTarget{
            .source = pipeline->source, .rect = box, .scale = scale, .window = record, .display = display},
        pipeline->fps);
}

// Waits for the desktop to report the window at the size it was given before capture starts, so the
// first picture isn't one of the old size. Each attempt asks the desktop on the worker queue.
void HostController::deferredWindowStart(const std::weak_ptr<StreamPipeline>& weakPipeline, int token,
                                         std::shared_ptr<ScreenRect> box, double scale,
                                         ShareableWindow fallback, int attempt) {
    const std::weak_ptr<HostController> weakHost = weak_from_this();
    main_->postAfter(windowRecordWait, [weakHost, weakPipeline, token, box, scale, fallback, attempt] {
        const auto host = weakHost.lock();
        const auto pipeline = weakPipeline.lock();
        if (!host || !pipeline || pipeline->ended) {
            return;
        }
        const auto platform = host->setup_.platform.desktop;
        const std::uint32_t windowID = *pipeline->source.window;
        // The worker never holds the controller: its last reference must not go on that thread.
        auto ask = [weakHost, weakPipeline, token, box, scale, fallback, attempt, platform, windowID,
                    main = host->main_] {
            std::optional<ShareableWindow> listed;
            if (platform) {
                const auto result = platform->list();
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
                if (!host || !pipeline || pipeline->ended) {
                    return;
                }
                const bool fits = listed && withinTwoPoints(listed->frame, *box);
                if (!fits && attempt < windowRecordAttempts) {
                    host->deferredWindowStart(weakPipeline, token, box, scale, fallback, attempt + 1);
                    return;
                }
                if (host->streamRecord(*pipeline).restarts != token) {
                    return;
                }
                const std::optional<ShareableWindow>& record = listed;
                const double rw = record ? record->frame.width : 0;
                const double rh = record ? record->frame.height : 0;
                log("Stream " + std::to_string(pipeline->streamID) + ": capture record " + whole(rw) +
                    std::string(times) + whole(rh) + " for window " + whole(box->width) + std::string(times) +
                    whole(box->height));
                host->startWindowStream(pipeline, record ? *record : fallback, *box, scale);
            });
        };
        host->worker_->post(std::move(ask));
    });
}

bool HostController::waitForDisplay(StreamPipeline& pipeline, const std::string& reason) {
    // A desktop drawn here never sleeps, locks or loses its display.
    if (setup_.platform.drawnHere() || pipeline.ended) {
        return false;
    }
    const auto owner = pipeline.session.lock();
    if (!owner) {
        return false;
    }
    SessionPointer session;
    for (const auto& candidate : sessions_) {
        if (static_cast<PipelineSession*>(candidate.get()) == owner.get()) {
            session = candidate;
        }
    }
    if (!session) {
        return false;
    }
    // The X server tells no sleep state of its own that we read: a blanked screen counts as awake.
    const bool asleep = false;
    const bool locked = displayWake_ && displayWake_->isScreenLocked();
    const bool displayOnline = setup_.platform.windows && !setup_.platform.windows->screens().empty();
    if (!asleep && !locked &&
        !(reason == "displayRemoved" && pipeline.source.kind == "display" && displayOnline)) {
        return false;
    }
    if (!pipeline.recovering) {
        pipeline.recovering = true;
        const std::string state = locked ? "locked" : asleep ? "asleep" : "unavailable";
        log("Stream " + std::to_string(pipeline.streamID) + ": screen " + state + " (" + reason +
            "); waking it and waiting");
        sendTo(session, MessageType::streamState, pipeline.streamID,
               asBytes(encodeJSON(StreamState{.state = "starting", .reason = "asleep"})));
    }
    if (displayWake_) {
        displayWake_->declareUserActivity();
    }
    const std::weak_ptr<HostController> weakHost = weak_from_this();
    const std::weak_ptr<StreamPipeline> weakPipeline = pipeline.shared_from_this();
    main_->postAfter(displayRetry, [weakHost, weakPipeline] {
        const auto host = weakHost.lock();
        const auto waiting = weakPipeline.lock();
        if (!host || !waiting || waiting->ended) {
            return;
        }
        host->catalog_->refresh(false, [weakHost, weakPipeline] {
            const auto host = weakHost.lock();
            const auto waiting = weakPipeline.lock();
            if (host && waiting && !waiting->ended) {
                host->startCapture(waiting, false);
            }
        });
    });
    return true;
}

bool HostController::recoverStream(StreamPipeline& pipeline, const std::string& reason) {
    return waitForDisplay(pipeline, reason);
}

void HostController::streamEnded(StreamPipeline& pipeline, const std::weak_ptr<ClientSession>& weakSession) {
    const auto session = weakSession.lock();
    const auto entry =
        session ? session->streams.find(pipeline.streamID) : decltype(session->streams.end()){};
    if (!session || entry == session->streams.end() || entry->second.get() != &pipeline) {
        streamRecords_.erase(&pipeline);
        return;
    }
    // The table's reference may be the last one: keep the pipeline alive until this returns.
    const auto keep = entry->second;
    session->streams.erase(entry);
    restoreWindowFrame(pipeline);
    streamRecords_.erase(&pipeline);
    publishClients();
}

void HostController::restoreWindowFrame(StreamPipeline& pipeline) {
    const auto record = streamRecords_.find(&pipeline);
    if (record == streamRecords_.end() || !record->second.originalFrame || !isWindowSource(pipeline.source)) {
        return;
    }
    const ScreenRect original = *record->second.originalFrame;
    const std::uint32_t windowID = *pipeline.source.window;
    for (const auto& session : sessions_) {
        for (const auto& [number, other] : session->streams) {
            if (other.get() != &pipeline && isWindowSource(other->source) &&
                *other->source.window == windowID) {
                return;
            }
        }
    }
    WindowControl* control = setup_.platform.windows.get();
    if (setup_.platform.drawnHere()) {
        // Its windows are sized by number, at once and without fail while they exist.
        if (control) {
            control->setSize(windowID, ScreenSize{original.width, original.height});
        }
        return;
    }
    const std::string prefix =
        "Stream " + std::to_string(pipeline.streamID) + ": window " + std::to_string(windowID);
    const std::string size = whole(original.width) + std::string(times) + whole(original.height);
    const auto found = catalog_->scWindows.find(windowID);
    if (found == catalog_->scWindows.end() || !found->second.owningApplication || !control) {
        log(prefix + " gone; nothing to restore");
        return;
    }
    const auto& window = found->second;
    // The window's own bounds first: the catalog's frame may still be the one from before the fit
    // when the stream ends before the next listing.
    const auto frame = catalog_->frames.find(windowID);
    ScreenRect current = frame != catalog_->frames.end() ? frame->second : window.frame;
    if (const auto bounds = windowBounds(*control, windowID)) {
        current = *bounds;
    }
    const auto element =
        findAXWindow(*control, window.owningApplication->processID, window.title.value_or(""), current);
    if (element) {
        setAXFrame(*control, *element, original);
        log(prefix + " restored to " + size);
    } else {
        log(prefix + " NOT restored (no AX match) to " + size);
    }
}

void HostController::sessionGone(const SessionPointer& session) {
    if (!sessions_.remove(session)) {
        return;
    }
    const auto pipelines = session->streams;
    for (const auto& [number, pipeline] : pipelines) {
        releaseHeldButtons(pipeline->rect);
        pipeline->end("closed", false);
    }
    session->streams.clear();
    log(escapedForLog(sessionName(*session)) + " disconnected");
    const bool anyPaired =
        std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->paired(); });
    if (!anyPaired) {
        catalog_->stopPolling();
    }
    if (pairing_) {
        const bool waiting = std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) {
            return !s->paired() && s->hello().has_value();
        });
        if (!waiting) {
            setPairing(std::nullopt);
        }
    }
    sharing_->updateClipboardTimer();
    publishClients();
}

}  // namespace Pravio
