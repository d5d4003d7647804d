// The host controller's side of the catalog's change reports: every change goes to the paired
// sessions, and window streams follow their windows.

#include <set>
#include <string>

#include "host/capture/ScreenCaptureSource.h"
#include "host/catalog/Catalog.h"
#include "host/control/WindowOperations.h"
#include "host/service/CatalogWindow.h"
#include "host/service/ClientSession.h"
#include "host/service/HostController.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/Log.h"
#include "shared/base/Saturating.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Windows.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {
namespace {

// Both halves must hold, because callers dereference source.window right after this test without
// checking it again.
bool isWindowStream(const StreamPipeline& pipeline) {
    return pipeline.source.kind == "window" && pipeline.source.window.has_value();
}

// The record travels as JSON on stream 0, the number used here for messages that concern the whole
// session.
template <class Record>
Bytes framed(MessageType type, const Record& record) {
    return frame(type, 0, false, asBytes(encodeJSON(record)));
}

}  // namespace

// The frame is built once and the same bytes go to each paired session; a session that has not
// paired yet is passed over.
void HostController::broadcast(MessageType type, ByteView body) {
    const Bytes message = frame(type, 0, false, body);
    for (const auto& session : sessions_) {
        if (session->paired()) {
            session->send(message);
        }
    }
}

// The order matters to a client: it is sent the new list first, then the icons the list calls for,
// and only then are streams of windows missing from the list ended.
void HostController::windowsChanged() {
    broadcast(MessageType::windows, asBytes(encodeJSON(Windows{catalog_->windows})));
    // The loops walk a copy, so a session leaving sessions_ in the meantime cannot invalidate
    // their iterators.
    const auto snapshot = sessions_;
    for (const auto& session : snapshot) {
        if (session->paired()) {
            sendIcons(session);
        }
    }
    std::set<std::uint32_t> listed;
    for (const auto& window : catalog_->windows) {
        listed.insert(window.id);
    }
    for (const auto& session : snapshot) {
        if (!session->paired()) {
            continue;
        }
        // The stream map is copied as well, which keeps the loop and its pipelines valid should
        // ending a stream change the record.
        const auto pipelines = record(*session).streams;
        for (const auto& [number, pipeline] : pipelines) {
            if (isWindowStream(*pipeline) && !listed.contains(*pipeline->source.window)) {
                // The release goes by the rectangle last stored in the pipeline, as the catalog no
                // longer lists the window, and it comes before the stream ends.
                releaseHeldButtons(pipeline->rect);
                pipeline->end("windowClosed", true);
            }
        }
    }
    publishClients();
}

// Compares each live window stream's stored rectangle with the window's present one. A changed
// size restarts the capture, while a mere move only shifts the crop of the running one.
void HostController::framesChanged() {
    const auto snapshot = sessions_;
    for (const auto& session : snapshot) {
        if (!session->paired()) {
            continue;
        }
        const auto pipelines = record(*session).streams;
        for (const auto& [number, pipeline] : pipelines) {
            if (pipeline->ended || !isWindowStream(*pipeline)) {
                continue;
            }
            const std::uint32_t windowID = *pipeline->source.window;
            const auto known = catalog_->frames.find(windowID);
            if (known == catalog_->frames.end()) {
                continue;
            }
            // The catalog's frame is the fallback; bounds read from the platform at this moment
            // replace it when there are any.
            ScreenRect current = known->second;
            if (setup_.platform.windows) {
                if (const auto bounds = windowBounds(*setup_.platform.windows, windowID)) {
                    current = *bounds;
                }
            }
            const ScreenRect& rect = pipeline->rect;
            // Up to 2 units of size change are tolerated. The stored rectangle stays as it was
            // then, so small steps add up: from 800 wide, 802 changes nothing, but a following 804
            // differs by 4 and restarts the capture.
            if (std::abs(current.width - rect.width) > 2 || std::abs(current.height - rect.height) > 2) {
                pipeline->rect = current;
                log("Stream " + std::to_string(pipeline->streamID) + ": window now " +
                    std::to_string(saturatingCast<std::int64_t>(current.width)) + "\u00D7" +
                    std::to_string(saturatingCast<std::int64_t>(current.height)) + "; restarting capture");
                startCapture(pipeline, false);
            } else if (current.x != rect.x || current.y != rect.y) {
                // A move stores the whole rectangle, so a size change within the tolerance becomes
                // the new base for the next comparison.
                pipeline->rect = current;
                for (const auto& [id, display] : catalog_->scDisplays) {
                    const auto& d = display.frame;
                    // Strict comparisons demand a real overlap: a window starting at x 1920 does
                    // not meet a display that spans 0 to 1920.
                    const bool meets = current.minX() < d.maxX() && d.minX() < current.maxX() &&
                                       current.minY() < d.maxY() && d.minY() < current.maxY();
                    if (!meets) {
                        continue;
                    }
                    // Only a ScreenCaptureSource has a crop to move; with another kind of capture
                    // the cast gives null and just the stored rectangle changes.
                    if (const auto capture =
                            std::dynamic_pointer_cast<ScreenCaptureSource>(pipeline->capture)) {
                        // The crop is relative to the display's origin: a window at x 2000 on a
                        // display at x 1920 gets 80.
                        capture->updateCrop(
                            ScreenRect{current.x - d.x, current.y - d.y, current.width, current.height});
                    }
                    // The first display in map order that the window meets decides the crop, even
                    // if the window spans several.
                    break;
                }
            }
        }
    }
}

void HostController::displaysChanged() {
    broadcast(MessageType::displays, asBytes(encodeJSON(Displays{catalog_->displays})));
}

// Icons follow the list because a new application may bring an id whose icon a session has not
// been sent.
void HostController::appsChanged() {
    broadcast(MessageType::apps, asBytes(encodeJSON(Apps{catalog_->apps()})));
    const auto snapshot = sessions_;
    for (const auto& session : snapshot) {
        if (session->paired()) {
            sendIcons(session);
        }
    }
}

void HostController::sendThumbnail(std::uint32_t id, const Bytes& image, MessageType type) {
    const Bytes body = thumbnailBody(id, image);
    for (const auto& session : sessions_) {
        if (session->paired()) {
            session->send(frame(type, 0, false, body));
        }
    }
}

// Sends a session the icons it still lacks. The ids come from the windows as well as the
// application list, since a window may belong to an application the list leaves out, and the set
// merges the duplicates.
void HostController::sendIcons(const SessionPointer& session) {
    std::set<std::string> wanted;
    for (const auto& window : catalog_->windows) {
        wanted.insert(window.appID);
    }
    for (const auto& app : catalog_->apps()) {
        wanted.insert(app.id);
    }
    const auto& applications = catalog_->applications();
    for (const auto& id : wanted) {
        if (id.empty() || record(*session).sentIcons.contains(id)) {
            continue;
        }
        std::optional<Bytes> icon;
        if (applications) {
            icon = applications->appIcon(id);
        }
        // An id without an icon is not marked as sent, so the next call asks for it again.
        if (!icon) {
            continue;
        }
        record(*session).sentIcons.insert(id);
        session->send(frame(MessageType::appIcon, 0, false, appIconBody(id, *icon)));
    }
}

// Answers one session with the whole catalog once a refresh has ended. The callback holds the host
// weakly, so a pending refresh does not keep it alive.
void HostController::sendCatalog(const SessionPointer& session) {
    const std::weak_ptr<HostController> weakHost = weak_from_this();
    catalog_->refresh(true, [weakHost, session] {
        const auto host = weakHost.lock();
        if (!host) {
            return;
        }
        // The callback keeps the session object alive, so its existence proves nothing; only its
        // place in the list shows that it is still connected.
        const auto& sessions = host->sessions_;
        if (std::find(sessions.begin(), sessions.end(), session) == sessions.end()) {
            return;
        }
        session->send(framed(MessageType::displays, Displays{host->catalog_->displays}));
        session->send(framed(MessageType::windows, Windows{host->catalog_->windows}));
        session->send(framed(MessageType::apps, Apps{host->catalog_->apps()}));
        host->sendIcons(session);
    });
}

}  // namespace Pravio
