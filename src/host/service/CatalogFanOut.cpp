/*
 * Turns the catalog's callbacks into messages for paired sessions and into orders to their window
 * streams. Once listen has installed the callbacks, a change is encoded from the catalog's current
 * state and sent; for windows and their frames, the pipelines in each paired session's record are
 * also walked and ended, restarted or recropped. sendCatalog is the route for a single session and
 * sends the lists once its refresh completes. List changes and sendCatalog share sendIcons, where
 * the session's record keeps an icon from going out twice.
 */
#include "host/service/CatalogFanOut.h"

#include <cmath>
#include <set>
#include <string>

#include "host/catalog/Catalog.h"
#include "host/control/WindowOperations.h"
#include "host/service/ClientSession.h"
#include "host/service/HostState.h"
#include "host/service/SessionList.h"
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

// Callers dereference the source's window right after this check, so it must stay false when no
// window is set.
bool isWindowStream(const StreamPipeline& pipeline) {
    return pipeline.source().kind == "window" && pipeline.source().window.has_value();
}

template <class Record>
Bytes framed(MessageType type, const Record& record) {
    return frame(type, 0, false, asBytes(encodeJSON(record)));
}

}  // namespace

std::shared_ptr<CatalogFanOut> CatalogFanOut::make(std::shared_ptr<Catalog> catalog,
                                                   std::shared_ptr<WindowControl> windows,
                                                   SessionList& sessions, HostState& host) {
    // Passkey is private, so outside code can only come through here; the object is then owned by
    // a shared_ptr, which shared_from_this and weak_from_this rely on.
    return std::make_shared<CatalogFanOut>(Passkey{}, std::move(catalog), std::move(windows), sessions, host);
}

CatalogFanOut::CatalogFanOut(Passkey, std::shared_ptr<Catalog> catalog,
                             std::shared_ptr<WindowControl> windows, SessionList& sessions, HostState& host)
    : catalog_(std::move(catalog)), windows_(std::move(windows)), sessions_(sessions), host_(host) {}

// Must run after make, since shared_from_this does not work inside the constructor. This object
// owns the catalog, so callbacks holding it strongly would form a cycle that never frees either.
void CatalogFanOut::listen() {
    const auto self = shared_from_this();
    catalog_->onWindowsChanged = weakly(self, [](CatalogFanOut& fanOut) { fanOut.windowsChanged(); });
    catalog_->onFramesChanged = weakly(self, [](CatalogFanOut& fanOut) { fanOut.framesChanged(); });
    catalog_->onDisplaysChanged = weakly(self, [](CatalogFanOut& fanOut) { fanOut.displaysChanged(); });
    catalog_->onAppsChanged = weakly(self, [](CatalogFanOut& fanOut) { fanOut.appsChanged(); });
    catalog_->onIconsDrawn = weakly(self, [](CatalogFanOut& fanOut) { fanOut.iconsDrawn(); });
    catalog_->onDisplayThumbnail =
        weakly(self, [](CatalogFanOut& fanOut, std::uint32_t id, const Bytes& image) {
            fanOut.sendThumbnail(id, image, MessageType::displayThumbnail);
        });
    catalog_->onThumbnail = weakly(self, [](CatalogFanOut& fanOut, std::uint32_t id, const Bytes& image) {
        fanOut.sendThumbnail(id, image, MessageType::thumbnail);
    });
}

void CatalogFanOut::broadcast(MessageType type, ByteView body) {
    // Encoded and framed once; each paired session is sent a copy of the same bytes.
    const Bytes message = frame(type, 0, false, body);
    for (const auto& session : sessions_) {
        if (session->paired()) {
            session->send(message);
        }
    }
}

void CatalogFanOut::windowsChanged() {
    broadcast(MessageType::windows, asBytes(encodeJSON(Windows{catalog_->windows})));
    const auto snapshot = sessions_.all();
    for (const auto& session : snapshot) {
        if (session->paired()) {
            sendIcons(session);
        }
    }
    // Streams are matched against the new list by window id: with streams on windows 7 and 9 and
    // only 7 listed, the stream on 9 ends as "windowClosed".
    std::set<std::uint32_t> listed;
    for (const auto& window : catalog_->windows) {
        listed.insert(window.id);
    }
    for (const auto& session : snapshot) {
        if (!session->paired()) {
            continue;
        }
        // A copy of the map, not a reference: the loop stays valid if ending a stream changes the
        // session's record, and the copied pointers keep each pipeline alive through the call.
        const auto pipelines = sessions_.record(*session).streams;
        for (const auto& [number, pipeline] : pipelines) {
            if (isWindowStream(*pipeline) && !listed.contains(*pipeline->source().window)) {
                host_.endStream(*pipeline, "windowClosed");
            }
        }
    }
    // Runs on every window change, also when no stream was ended.
    host_.publishClients();
}

void CatalogFanOut::framesChanged() {
    const auto snapshot = sessions_.all();
    for (const auto& session : snapshot) {
        if (!session->paired()) {
            continue;
        }
        const auto pipelines = sessions_.record(*session).streams;
        for (const auto& [number, pipeline] : pipelines) {
            // A pipeline can still be in the record after it has ended; it must be neither
            // recropped nor restarted.
            if (pipeline->ended() || !isWindowStream(*pipeline)) {
                continue;
            }
            const std::uint32_t windowID = *pipeline->source().window;
            const auto known = catalog_->frames.find(windowID);
            // A window without a catalog frame is skipped before window control is asked, so its
            // stream keeps its present crop.
            if (known == catalog_->frames.end()) {
                continue;
            }
            ScreenRect current = known->second;
            // Bounds read from window control take precedence over the catalog's frame, which
            // remains the fallback when there is no window control or it gives no bounds.
            if (windows_) {
                if (const auto bounds = windowBounds(*windows_, windowID)) {
                    current = *bounds;
                }
            }
            switch (pipeline->reframe(current)) {
                case StreamPipeline::Reframe::same:
                    break;
                case StreamPipeline::Reframe::resized:
                    log("Stream " + std::to_string(pipeline->streamID()) + ": window now " +
                        std::to_string(saturatingCast<std::int64_t>(current.width)) + "\u00D7" +
                        std::to_string(saturatingCast<std::int64_t>(current.height)) +
                        "; restarting capture");
                    host_.restartCapture(pipeline);
                    break;
                case StreamPipeline::Reframe::moved:
                    // The crop is relative to the display's origin: a window at (2000, 100) on a
                    // display at (1920, 0) gets a crop at (80, 100). The first display that
                    // overlaps wins, even if another holds more of the window. When none overlaps,
                    // the crop stays as it was.
                    for (const auto& [id, display] : catalog_->scDisplays) {
                        const auto& d = display.frame;
                        // Strict comparisons: a window that only touches a display's edge does not
                        // meet it.
                        const bool meets = current.minX() < d.maxX() && d.minX() < current.maxX() &&
                                           current.minY() < d.maxY() && d.minY() < current.maxY();
                        if (meets) {
                            pipeline->updateCrop(
                                ScreenRect{current.x - d.x, current.y - d.y, current.width, current.height});
                            break;
                        }
                    }
                    break;
            }
        }
    }
}

void CatalogFanOut::displaysChanged() {
    broadcast(MessageType::displays, asBytes(encodeJSON(Displays{catalog_->displays})));
}

void CatalogFanOut::appsChanged() {
    broadcast(MessageType::apps, asBytes(encodeJSON(Apps{catalog_->apps()})));
    const auto snapshot = sessions_.all();
    for (const auto& session : snapshot) {
        if (session->paired()) {
            sendIcons(session);
        }
    }
}

void CatalogFanOut::iconsDrawn() {
    for (const auto& session : sessions_.all()) {
        if (session->paired()) {
            sendIcons(session);
        }
    }
}

// Serves displays and windows alike; the type tells the client which kind of id the body carries.
void CatalogFanOut::sendThumbnail(std::uint32_t id, const Bytes& image, MessageType type) {
    const Bytes body = thumbnailBody(id, image);
    for (const auto& session : sessions_) {
        if (session->paired()) {
            session->send(frame(type, 0, false, body));
        }
    }
}

void CatalogFanOut::sendIcons(const std::shared_ptr<ClientSession>& session) {
    // A set, so an application that is both listed and has several windows is looked up once.
    std::set<std::string> wanted;
    for (const auto& window : catalog_->windows) {
        wanted.insert(window.appID);
    }
    for (const auto& app : catalog_->apps()) {
        wanted.insert(app.id);
    }
    const auto& applications = catalog_->applications();
    for (const auto& id : wanted) {
        if (id.empty() || sessions_.record(*session).sentIcons.contains(id)) {
            continue;
        }
        std::optional<Bytes> icon;
        if (applications) {
            icon = applications->appIcon(id);
        }
        // An icon that is not available is left unrecorded, so a later call, such as the one from
        // iconsDrawn, tries it again.
        if (!icon) {
            continue;
        }
        sessions_.record(*session).sentIcons.insert(id);
        session->send(frame(MessageType::appIcon, 0, false, appIconBody(id, *icon)));
    }
}

void CatalogFanOut::sendCatalog(const std::shared_ptr<ClientSession>& session) {
    // The callback holds the session strongly but this object weakly: the session lives until the
    // refresh answers, while the fan-out may go first.
    catalog_->refresh(true, [weakSelf = weak_from_this(), session] {
        const auto self = weakSelf.lock();
        // The session may have left the list during the refresh; nothing is sent to it then.
        if (!self || !self->sessions_.contains(*session)) {
            return;
        }
        const auto& catalog = *self->catalog_;
        session->send(framed(MessageType::displays, Displays{catalog.displays}));
        session->send(framed(MessageType::windows, Windows{catalog.windows}));
        session->send(framed(MessageType::apps, Apps{catalog.apps()}));
        self->sendIcons(session);
    });
}

}  // namespace Pravio
