// The host controller's calls for a paired session's messages, and its side of the streams and
// the input path: the sessions they belong to.

#include <string>

#include "host/catalog/Catalog.h"
#include "host/service/ClientSession.h"
#include "host/service/DesktopActions.h"
#include "host/service/HostController.h"
#include "host/service/HostStreams.h"
#include "host/service/InputPath.h"
#include "host/service/PairingPresenter.h"
#include "host/service/Sharing.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"
#include "shared/wire/Frame.h"

namespace Pravio {
namespace {

// A session has no name until it has greeted, hence the substitute.
std::string sessionName(const ClientSession& session) {
    return session.hello() ? session.hello()->name : std::string("A device");
}

}  // namespace

// worker_, catalog_ and displayWake_ are handed over here and so must be made beforehand. Closing
// a stream and handling input use input_ without a null check, so this has to run before either
// can happen.
void HostController::makeStreamParts() {
    const auto& platform = setup_.platform;
    input_ = std::make_unique<InputPath>(
        *this, InputPath::Parts{.main = main_,
                                .worker = worker_,
                                .platform = platform,
                                .catalog = catalog_,
                                .sink = platform.input,
                                .displayWake = displayWake_,
                                // The grant as the permission timer last read it: reading it
                                // afresh talks to the X server, which no input may wait for.
                                .accessibility = [this] { return accessibilityAllowed_; },
                                .cursorWatched = platform.cursor != nullptr});
    streams_ = HostStreams::make(*this, HostStreams::Parts{.main = main_,
                                                           .global = global_,
                                                           .worker = worker_,
                                                           .platform = platform,
                                                           .catalog = catalog_,
                                                           .displayWake = displayWake_});
}

const std::vector<HostController::SessionPointer>& HostController::admittedSessions() const {
    return sessions_.all();
}

// Finds the listed session that owns a pipeline. The result is null if the owner no longer exists,
// and also if it does but has already been taken off the list, as happens while sessionGone closes
// its streams.
HostController::SessionPointer HostController::sessionOf(const StreamPipeline& pipeline) const {
    const auto owner = pipeline.session();
    if (!owner) {
        return nullptr;
    }
    for (const auto& candidate : sessions_) {
        // The pipeline knows its owner only as a PipelineSession, so the candidate is converted to
        // that base before the addresses are compared.
        if (static_cast<PipelineSession*>(candidate.get()) == owner.get()) {
            return candidate;
        }
    }
    return nullptr;
}

// The input path hears of the closing first, while the pipeline has not yet been ended. Ending the
// pipeline directly would leave the input path uninformed.
void HostController::closeStream(StreamPipeline& pipeline, const std::string& reason, bool tell) {
    input_->streamClosing(pipeline);
    pipeline.end(reason, tell);
}

void HostController::streamsChanged() {
    PRAVIO_DCHECK_ON(*main_);
    publishClients();
}

std::optional<std::uint32_t> HostController::lastKeyWindow() const {
    return input_->lastKeyWindow();
}

bool HostController::inputHeld() const {
    return input_->inputHeld();
}

// Does not check pairing; that is left to the caller, as sendPointer does before it gets here.
void HostController::sendTo(const SessionPointer& session, MessageType type, std::uint16_t stream,
                            ByteView body) {
    session->send(frame(type, stream, false, body));
}

// The number comes from the peer and may name no stream. Callers take null as a request to ignore,
// which also covers messages that arrive after their stream was closed. The returned pointer keeps
// the pipeline alive even if the record drops it during the call.
HostController::PipelinePointer HostController::streamOf(const SessionPointer& session,
                                                         std::uint16_t stream) {
    const auto& streams = record(*session).streams;
    const auto found = streams.find(stream);
    return found == streams.end() ? nullptr : found->second;
}

void HostController::handleLaunchApp(const SessionPointer& session, const LaunchApp& request) {
    PRAVIO_DCHECK_ON(*main_);
    record(*session).log->within([&] { actions_->launchApp(request.app); });
}

void HostController::handleWindowAction(const SessionPointer& session, const WindowAction& request) {
    PRAVIO_DCHECK_ON(*main_);
    record(*session).log->within([&] { actions_->windowActionReceived(request.action, request.window); });
}

void HostController::handleClipboard(const SessionPointer& session, const Clipboard& clipboard) {
    PRAVIO_DCHECK_ON(*main_);
    // With sharing off, a peer's text is dropped here and reaches neither the host's clipboard nor
    // other sessions.
    if (shareClipboard_) {
        sharing_->clipboardReceived(session, clipboard);
    }
}

// A peer's stream requests, its launches, window actions and input share its log: what they write
// here, and what its streams write later on any thread.
void HostController::handleOpenStream(const SessionPointer& session, std::uint16_t stream,
                                      const OpenStream& request) {
    PRAVIO_DCHECK_ON(*main_);
    record(*session).log->within([&] { streams_->openStream(session, stream, request); });
}

void HostController::handleUpdateStream(const SessionPointer& session, std::uint16_t stream,
                                        const UpdateStream& update) {
    PRAVIO_DCHECK_ON(*main_);
    if (const auto pipeline = streamOf(session, stream)) {
        record(*session).log->within([&] {
            // The update is applied before the capture is started, so that the capture begins with
            // the new settings.
            pipeline->applyUpdate(update, 120);
            streams_->startCapture(pipeline, true);
        });
    }
}

void HostController::handleCloseStream(const SessionPointer& session, std::uint16_t stream) {
    PRAVIO_DCHECK_ON(*main_);
    if (const auto pipeline = streamOf(session, stream)) {
        // The peer is still connected and is told of the end, in contrast to the closing in
        // sessionGone.
        record(*session).log->within([&] { closeStream(*pipeline, "closed", true); });
    }
}

void HostController::handleRequestKeyframe(const SessionPointer& session, std::uint16_t stream) {
    PRAVIO_DCHECK_ON(*main_);
    if (const auto pipeline = streamOf(session, stream)) {
        pipeline->requestKeyFrame();
    }
}

void HostController::handleInput(const SessionPointer& session, std::uint16_t stream, const Input& input) {
    PRAVIO_DCHECK_ON(*main_);
    // Input counts only together with an open stream of the same session; for an unknown number it
    // is discarded.
    if (const auto pipeline = streamOf(session, stream)) {
        record(*session).log->within([&] { input_->handleInput(input, pipeline); });
    }
}

// Undoes what a session brought with it: its streams, then the polling, pairing and clipboard
// timer that no remaining session needs. The session leaves the list first, so the checks further
// down see only those that stay.
void HostController::sessionGone(const SessionPointer& session) {
    PRAVIO_DCHECK_ON(*main_);
    const auto gone = sessions_.remove(session);
    // A second call for the same session finds no record and ends here, so nothing is closed or
    // logged twice.
    if (!gone) {
        return;
    }
    for (const auto& [number, pipeline] : gone->streams) {
        // The streams come from the removed record, and the peer is not told because its
        // connection is gone.
        closeStream(*pipeline, "closed", false);
    }
    // A native connection that never got past TLS was never a device: its failure is its line.
    if (session->link()) {
        // The name is the peer's own text and is escaped before it enters the log.
        session->logConnection(escapedForLog(sessionName(*session)) + " disconnected");
    }
    const bool anyPaired =
        std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->paired(); });
    // Only paired sessions are sent the catalog, so polling ends with the last of them, even if
    // others are still waiting to pair.
    if (!anyPaired) {
        catalog_->stopPolling();
    }
    if (pairing_) {
        // Waiting means greeted but not paired. If two devices wait and one leaves, the pairing
        // stays up for the other; a connection that has not greeted does not hold it open.
        const bool waiting = std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) {
            return !s->paired() && s->hello().has_value();
        });
        if (!waiting) {
            setPairing(std::nullopt);
        }
    }
    // Called after the removal, so that the departed session's wish no longer keeps the timer
    // running.
    sharing_->updateClipboardTimer();
    // A session that never greeted was never listed: a flood's connections leave the list alone.
    if (session->hello()) {
        publishClients();
    }
}

}  // namespace Pravio
