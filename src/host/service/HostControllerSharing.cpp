// The host controller's sharing of cursor, text focus and clipboard with the paired sessions that
// asked for them in their greeting.

#include <chrono>
#include <string>

#include "host/control/CursorImage.h"
#include "host/control/CursorWatch.h"
#include "host/control/TextFocusWatch.h"
#include "host/service/CatalogWindow.h"
#include "host/service/ClientSession.h"
#include "host/service/HostController.h"
#include "host/service/Pasteboard.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/RepeatingTimer.h"
#include "shared/messages/Pointer.h"
#include "shared/messages/TextFocus.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {
namespace {

constexpr auto clipboardInterval = std::chrono::milliseconds(500);
// The largest clipboard text sent, in UTF-8 bytes: anything of 512 KiB or more stays on the host.
constexpr std::size_t maxClipboardBytes = 524287;

// The member pointer selects which wish to test, so cursor and text focus share one rule: the
// session is paired, asked for it, and has at least one stream in its record.
bool watchesWithStreams(const ClientSession& session, const ClientRecord& record, bool ClientRecord::*wants) {
    return session.paired() && record.*wants && !record.streams.empty();
}

}  // namespace

// Brings the cursor watch in line with what the sessions need now, then sends the current shape.
// It can be called again at any time: a running watch is not started twice, and a stopped one is
// not stopped twice.
void HostController::sendCursor() {
    const bool wanted = std::any_of(sessions_.begin(), sessions_.end(), [this](const SessionPointer& s) {
        return watchesWithStreams(*s, record(*s), &ClientRecord::wantsCursor);
    });
    if (!wanted) {
        if (cursorWatch_) {
            if (cursorWatch_->isRunning()) {
                cursorWatch_->stop();
            }
            cursorWatch_->reportPositionOnNextTick();
        }
        return;
    }
    if (cursorWatch_) {
        if (!cursorWatch_->isRunning()) {
            // The callbacks are set before start(), so that the first tick already finds them.
            cursorWatch_->onShape =
                weakly(shared_from_this(),
                       [](HostController& host, const CursorShape& shape) { host.sendCursorShape(shape); });
            cursorWatch_->onTick = weakly(
                shared_from_this(), [](HostController& host, ScreenPoint point) { host.sendPointer(point); });
            cursorWatch_->start();
        }
        // Asked for even if the watch was already running: a client that has just joined needs a
        // position although the pointer may be at rest.
        cursorWatch_->reportPositionOnNextTick();
    }
    // The fixed cursor counts only when there is no watch at all; a watch that has no shape yet
    // leaves nothing to send.
    std::optional<CursorShape> shape;
    if (cursorWatch_) {
        shape = cursorWatch_->shape();
    } else if (setup_.platform.fixedCursor) {
        shape = makeCursorShape(*setup_.platform.fixedCursor);
    }
    if (shape) {
        sendCursorShape(*shape);
    }
}

// Needs no open stream, unlike the test that starts the watch: once a shape is reported, each
// paired session that asked for the cursor receives it.
void HostController::sendCursorShape(const CursorShape& shape) {
    const Bytes message = frame(MessageType::cursorShape, 0, false, asBytes(encodeJSON(shape)));
    for (const auto& session : sessions_) {
        if (session->paired() && record(*session).wantsCursor) {
            session->send(message);
        }
    }
}

// Turns a desktop point into a fraction of each stream's rectangle. With a rectangle at x 100 and
// 400 wide, a pointer at 300 gives 0.5; one at 600 gives 1.25, which is sent as 1.0 and not
// visible.
void HostController::sendPointer(ScreenPoint point) {
    for (const auto& session : sessions_) {
        if (!session->paired() || !record(*session).wantsCursor) {
            continue;
        }
        for (const auto& [number, pipeline] : record(*session).streams) {
            const ScreenRect& rect = pipeline->rect;
            // An empty rectangle would mean a division by zero below. Written as a negated
            // comparison, the test also turns away NaN.
            if (pipeline->ended || !(rect.width > 0) || !(rect.height > 0)) {
                continue;
            }
            const double fx = (point.x - rect.minX()) / rect.width;
            const double fy = (point.y - rect.minY()) / rect.height;
            // Visibility is judged by the unclamped fractions; the clamped ones lie within 0 to 1
            // wherever the pointer is.
            const Pointer pointer{.x = std::clamp(fx, 0.0, 1.0),
                                  .y = std::clamp(fy, 0.0, 1.0),
                                  .visible = fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1};
            // Equal reports are dropped per stream. A pointer moving from 600 to 700 in the
            // example above is clamped to 1.0 both times, so with an unchanged y nothing is sent.
            const auto last = record(*session).lastPointer.find(number);
            if (last != record(*session).lastPointer.end() && last->second == pointer) {
                continue;
            }
            record(*session).lastPointer[number] = pointer;
            sendTo(session, MessageType::pointer, number, asBytes(encodeJSON(pointer)));
        }
    }
}

// Runs the focus watch while a session needs it and gives each such session the present state
// once; later changes reach it through textFocusChanged.
void HostController::sendTextFocus() {
    const bool wanted = std::any_of(sessions_.begin(), sessions_.end(), [this](const SessionPointer& s) {
        return watchesWithStreams(*s, record(*s), &ClientRecord::wantsTextFocus);
    });
    if (!wanted || !textFocusWatch_) {
        if (textFocusWatch_ && textFocusWatch_->isRunning()) {
            textFocusWatch_->stop();
        }
        return;
    }
    if (!textFocusWatch_->isRunning()) {
        textFocusWatch_->onChange = weakly(
            shared_from_this(), [](HostController& host, bool editing) { host.textFocusChanged(editing); });
        textFocusWatch_->start();
    }
    for (const auto& session : sessions_) {
        // The mark in the record keeps repeated calls from telling a session its starting state
        // again.
        if (watchesWithStreams(*session, record(*session), &ClientRecord::wantsTextFocus) &&
            !record(*session).toldTextFocus) {
            record(*session).toldTextFocus = true;
            sendTo(session, MessageType::textFocus, 0,
                   asBytes(encodeJSON(TextFocus{.editing = textFocusWatch_->editing()})));
        }
    }
}

// Leaves toldTextFocus alone, so a session that hears of a change before it has a stream is still
// told the state when it opens one.
void HostController::textFocusChanged(bool editing) {
    const Bytes message =
        frame(MessageType::textFocus, 0, false, asBytes(encodeJSON(TextFocus{.editing = editing})));
    for (const auto& session : sessions_) {
        if (session->paired() && record(*session).wantsTextFocus) {
            session->send(message);
        }
    }
}

// The timer exists exactly as long as sharing is on, a pasteboard is present and a paired session
// wants the clipboard. Open streams play no part here.
void HostController::updateClipboardTimer() {
    const bool wanted =
        shareClipboard_ && std::any_of(sessions_.begin(), sessions_.end(), [this](const SessionPointer& s) {
            return s->paired() && record(*s).wantsClipboard;
        });
    if (wanted && pasteboard_) {
        if (!clipboardTimer_) {
            // The count is taken before polling begins, so text copied earlier is not sent out as
            // if it were new. A timer that already exists is left alone, since a fresh count could
            // skip a change not yet polled.
            lastPasteboardCount_ = pasteboard_->changeCount();
            clipboardTimer_ = std::make_shared<RepeatingTimer>(*main_, clipboardInterval);
            clipboardTimer_->start(shared_from_this(), [](HostController& host) { host.pollClipboard(); });
        }
        return;
    }
    if (clipboardTimer_) {
        clipboardTimer_->stop();
        // The null pointer is what lets the next call start a new timer with a new count.
        clipboardTimer_.reset();
    }
}

void HostController::pollClipboard() {
    if (!pasteboard_) {
        return;
    }
    const auto count = pasteboard_->changeCount();
    if (count == lastPasteboardCount_) {
        return;
    }
    // Noted before the checks below, so a change that is turned down is not read again at each
    // tick.
    lastPasteboardCount_ = count;
    if (!shareClipboard_) {
        return;
    }
    const auto text = pasteboard_->text();
    // A text of 524287 bytes still goes out, one of 524288 does not; clients then simply keep what
    // they had.
    if (!text || text->empty() || text->size() > maxClipboardBytes) {
        return;
    }
    const Bytes message = frame(MessageType::clipboard, 0, false, asBytes(encodeJSON(Clipboard{*text})));
    for (const auto& session : sessions_) {
        if (session->paired() && record(*session).wantsClipboard) {
            session->send(message);
        }
    }
}

// A client's text becomes the host's own clipboard and is passed on to the other paired sessions
// that want it.
void HostController::clipboardReceived(const SessionPointer& from, const Clipboard& clipboard) {
    if (!pasteboard_) {
        return;
    }
    pasteboard_->setText(clipboard.text);
    // Setting the text counts as a change too. Taking the new count here stops the next poll from
    // sending the text back to its sender.
    lastPasteboardCount_ = pasteboard_->changeCount();
    const Bytes message = frame(MessageType::clipboard, 0, false, asBytes(encodeJSON(clipboard)));
    for (const auto& session : sessions_) {
        if (session != from && session->paired() && record(*session).wantsClipboard) {
            session->send(message);
        }
    }
}

}  // namespace Pravio
