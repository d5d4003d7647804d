// Stand-ins for the controller's message handling, streams and sharing until their own files
// arrive; those files replace this one whole.
#include "host/service/HostController.h"
#include "host/stream/StreamPipeline.h"

namespace Pravio {

void HostController::handleMessage(const SessionPointer&, MessageType, std::uint16_t, ByteView) {}

void HostController::sessionGone(const SessionPointer& session) {
    for (const auto& [number, pipeline] : session->streams) {
        if (pipeline) {
            pipeline->end("closed", false);
        }
    }
    session->streams.clear();
    std::erase_if(sessions_, [&](const SessionPointer& s) { return s->id == session->id; });
    publishClients();
}

void HostController::windowsChanged() {}
void HostController::framesChanged() {}
void HostController::displaysChanged() {}
void HostController::appsChanged() {}
void HostController::sendThumbnail(std::uint32_t, const Bytes&, MessageType) {}
void HostController::sendCatalog(const SessionPointer&) {}
void HostController::sendCursor() {}
void HostController::sendTextFocus() {}
void HostController::updateClipboardTimer() {}

}  // namespace Pravio
