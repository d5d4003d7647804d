// The host controller's dispatch of a paired session's messages, and its side of the streams and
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
#include "shared/messages/LaunchApp.h"
#include "shared/messages/UpdateStream.h"
#include "shared/messages/WindowAction.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {
namespace {

std::string sessionName(const ClientSession& session) {
    return session.hello() ? session.hello()->name : std::string("A device");
}

}  // namespace

void HostController::makeStreamParts() {
    const auto& platform = setup_.platform;
    input_ = InputPath::make(
        *this, InputPath::Parts{.main = main_,
                                .platform = platform,
                                .catalog = catalog_,
                                .sink = inputSink_,
                                .injector = injector_,
                                .displayWake = displayWake_,
                                .accessibility = [this] { return setup_.permissions().accessibility; },
                                .cursorWatched = platform.cursor != nullptr});
    streams_ = HostStreams::make(*this, HostStreams::Parts{.main = main_,
                                                           .global = global_,
                                                           .worker = worker_,
                                                           .platform = platform,
                                                           .catalog = catalog_,
                                                           .displayWake = displayWake_,
                                                           .input = input_});
}

const std::vector<HostController::SessionPointer>& HostController::admittedSessions() const {
    return sessions_.all();
}

HostController::SessionPointer HostController::sessionOf(const StreamPipeline& pipeline) const {
    const auto owner = pipeline.session();
    if (!owner) {
        return nullptr;
    }
    for (const auto& candidate : sessions_) {
        if (static_cast<PipelineSession*>(candidate.get()) == owner.get()) {
            return candidate;
        }
    }
    return nullptr;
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

void HostController::sendTo(const SessionPointer& session, MessageType type, std::uint16_t stream,
                            ByteView body) {
    session->send(frame(type, stream, false, body));
}

namespace {

// A peer's launches, window actions and input write at most LogBudget's share of log lines a
// second; the rest are counted and the count is logged once the next second begins.
template <class Work>
void loggingWithinBudget(ClientSession& session, LogBudget& budget, Executor::Clock::time_point now,
                         Work&& work) {
    const bool loud = budget.take(now);
    if (const auto leftOut = budget.leftOutReport()) {
        log(escapedForLog(session.description()) + ": " + std::to_string(*leftOut) + " log lines left out");
    }
    LogMute mute(!loud);
    work();
    budget.leftOut(mute.leftOut());
}

}  // namespace

void HostController::handleMessage(const SessionPointer& session, MessageType type, std::uint16_t stream,
                                   ByteView body) {
    const auto pipelineFor = [&]() -> PipelinePointer {
        const auto found = record(*session).streams.find(stream);
        return found == record(*session).streams.end() ? nullptr : found->second;
    };
    switch (type) {
        case MessageType::launchApp:
            if (const auto request = decodeJSON<LaunchApp>(body)) {
                loggingWithinBudget(*session, record(*session).logBudget, main_->now(),
                                    [&] { actions_->launchApp(request->app); });
            }
            break;
        case MessageType::windowAction:
            if (const auto request = decodeJSON<WindowAction>(body)) {
                loggingWithinBudget(*session, record(*session).logBudget, main_->now(), [&] {
                    actions_->windowActionReceived(request->action, request->window);
                });
            }
            break;
        case MessageType::openStream:
            if (stream != 0) {
                if (const auto request = decodeJSON<OpenStream>(body)) {
                    streams_->openStream(session, stream, *request);
                }
            }
            break;
        case MessageType::updateStream:
            if (const auto pipeline = pipelineFor()) {
                if (const auto update = decodeJSON<UpdateStream>(body)) {
                    pipeline->applyUpdate(*update, 120);
                    streams_->startCapture(pipeline, true);
                }
            }
            break;
        case MessageType::closeStream:
            if (const auto pipeline = pipelineFor()) {
                input_->releaseHeldButtons(pipeline->rect());
                pipeline->end("closed", true);
            }
            break;
        case MessageType::requestKeyframe:
            if (const auto pipeline = pipelineFor()) {
                pipeline->requestKeyFrame();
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

void HostController::handleInput(const SessionPointer& session, std::uint16_t stream, const Input& input) {
    PRAVIO_DCHECK_ON(*main_);
    const auto found = record(*session).streams.find(stream);
    if (found != record(*session).streams.end()) {
        const auto pipeline = found->second;
        loggingWithinBudget(*session, record(*session).logBudget, main_->now(),
                            [&] { input_->handleInput(input, pipeline); });
    }
}

void HostController::sessionGone(const SessionPointer& session) {
    PRAVIO_DCHECK_ON(*main_);
    const auto gone = sessions_.remove(session);
    if (!gone) {
        return;
    }
    for (const auto& [number, pipeline] : gone->streams) {
        input_->releaseHeldButtons(pipeline->rect());
        pipeline->end("closed", false);
    }
    session->logConnection(escapedForLog(sessionName(*session)) + " disconnected");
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
    // A session that never greeted was never listed: a flood's connections leave the list alone.
    if (session->hello()) {
        publishClients();
    }
}

}  // namespace Pravio
