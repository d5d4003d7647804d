/*
 * Sends paired sessions the host's cursor, text focus and clipboard, each only if the session's
 * record asks for it. The two watchers are made in the constructor but run only while a wanting
 * session has an open stream; sendCursor and sendTextFocus start and stop them, and their
 * callbacks broadcast what changes. The clipboard is polled on a timer: a changed count starts a
 * read, and clipboardRead sends the text if it is still current. A client's own text comes in
 * through clipboardReceived, and lastPasteboardCount_, shared by both paths, keeps the poll from
 * echoing it.
 */
#include "host/service/Sharing.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "host/control/CursorWatch.h"
#include "host/control/TextFocusWatch.h"
#include "host/service/ClientSession.h"
#include "host/service/HostState.h"
#include "host/service/Pasteboard.h"
#include "host/service/SessionList.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/QueueCheck.h"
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

// `wants` picks which of the record's flags to test, so the cursor and text focus share one rule
// for when a watcher must run.
bool watchesWithStreams(const ClientSession& session, const ClientRecord& record, bool ClientRecord::*wants) {
    return session.paired() && record.*wants && !record.streams.empty();
}

}  // namespace

std::shared_ptr<Sharing> Sharing::make(Setup setup, SessionList& sessions, const HostState& host) {
    return std::make_shared<Sharing>(Passkey{}, std::move(setup), sessions, host);
}

Sharing::Sharing(Passkey, Setup setup, SessionList& sessions, const HostState& host)
    : setup_(std::move(setup)), sessions_(sessions), host_(host) {
    if (setup_.cursor) {
        cursorWatch_ = setup_.cursorReads
                           ? CursorWatch::make(*setup_.main, *setup_.cursorReads, setup_.cursor)
                           : CursorWatch::make(*setup_.main, setup_.cursor);
    }
    if (setup_.textFocus) {
        textFocusWatch_ = TextFocusWatch::make(*setup_.main, setup_.textFocus);
    }
    // The clipboard present at launch is never sent.
    if (setup_.pasteboard) {
        lastPasteboardCount_ = setup_.pasteboard->changeCount();
    }
}

Sharing::~Sharing() = default;

// Cursor.

void Sharing::sendCursor() {
    PRAVIO_DCHECK_ON(*setup_.main);
    const bool wanted = std::any_of(sessions_.begin(), sessions_.end(), [this](const auto& s) {
        return watchesWithStreams(*s, sessions_.record(*s), &ClientRecord::wantsCursor);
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
            // Callbacks are attached at start rather than in the constructor, where no shared_ptr
            // owns the object yet and shared_from_this would throw.
            cursorWatch_->onShape =
                weakly(shared_from_this(),
                       [](Sharing& sharing, const CursorShape& shape) { sharing.sendCursorShape(shape); });
            cursorWatch_->onTick = weakly(
                shared_from_this(), [](Sharing& sharing, ScreenPoint point) { sharing.sendPointer(point); });
            cursorWatch_->start();
        }
        // A pointer at rest must still reach a newly opened stream; the check against lastPointer
        // in sendPointer spares the streams that already have this position.
        cursorWatch_->reportPositionOnNextTick();
    }
    std::optional<CursorShape> shape;
    if (cursorWatch_) {
        shape = cursorWatch_->shape();
    } else if (setup_.fixedCursor) {
        shape = makeCursorShape(*setup_.fixedCursor);
    }
    if (shape) {
        sendCursorShape(*shape);
    }
}

void Sharing::sendCursorShape(const CursorShape& shape) {
    const Bytes message = frame(MessageType::cursorShape, 0, false, asBytes(encodeJSON(shape)));
    for (const auto& session : sessions_) {
        if (session->paired() && sessions_.record(*session).wantsCursor) {
            session->send(message);
        }
    }
}

void Sharing::sendPointer(ScreenPoint point) {
    for (const auto& session : sessions_) {
        if (!session->paired() || !sessions_.record(*session).wantsCursor) {
            continue;
        }
        for (const auto& [number, pipeline] : sessions_.record(*session).streams) {
            const ScreenRect& rect = pipeline->rect();
            // Written as !(width > 0) so that NaN is skipped along with zero and negative sizes,
            // before the divisions below.
            if (pipeline->ended() || !(rect.width > 0) || !(rect.height > 0)) {
                continue;
            }
            // The position as a fraction of the stream's rectangle: with minX 100 and width 200, x
            // 150 gives 0.25, while x 350 gives 1.25, sent as 1 with visible false.
            const double fx = (point.x - rect.minX()) / rect.width;
            const double fy = (point.y - rect.minY()) / rect.height;
            const Pointer pointer{.x = std::clamp(fx, 0.0, 1.0),
                                  .y = std::clamp(fy, 0.0, 1.0),
                                  .visible = fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1};
            const auto last = sessions_.record(*session).lastPointer.find(number);
            // Compared after clamping, so a pointer that moves about outside the stream but clamps
            // to the same edge point sends nothing.
            if (last != sessions_.record(*session).lastPointer.end() && last->second == pointer) {
                continue;
            }
            sessions_.record(*session).lastPointer[number] = pointer;
            session->send(frame(MessageType::pointer, number, false, asBytes(encodeJSON(pointer))));
        }
    }
}

// Text focus.

void Sharing::sendTextFocus() {
    PRAVIO_DCHECK_ON(*setup_.main);
    const bool wanted = std::any_of(sessions_.begin(), sessions_.end(), [this](const auto& s) {
        return watchesWithStreams(*s, sessions_.record(*s), &ClientRecord::wantsTextFocus);
    });
    if (!wanted || !textFocusWatch_) {
        if (textFocusWatch_ && textFocusWatch_->isRunning()) {
            textFocusWatch_->stop();
        }
        return;
    }
    if (!textFocusWatch_->isRunning()) {
        textFocusWatch_->onChange = weakly(
            shared_from_this(), [](Sharing& sharing, bool editing) { sharing.textFocusChanged(editing); });
        textFocusWatch_->start();
    }
    for (const auto& session : sessions_) {
        // The current state goes to a session once, marked by toldTextFocus, though this runs each
        // time the client list is published; later changes come from textFocusChanged.
        if (watchesWithStreams(*session, sessions_.record(*session), &ClientRecord::wantsTextFocus) &&
            !sessions_.record(*session).toldTextFocus) {
            sessions_.record(*session).toldTextFocus = true;
            session->send(frame(MessageType::textFocus, 0, false,
                                asBytes(encodeJSON(TextFocus{.editing = textFocusWatch_->editing()}))));
        }
    }
}

void Sharing::textFocusChanged(bool editing) {
    const Bytes message =
        frame(MessageType::textFocus, 0, false, asBytes(encodeJSON(TextFocus{.editing = editing})));
    for (const auto& session : sessions_) {
        // An open stream isn't required here, so a wanting session also hears changes while only
        // another session's stream keeps the watch running.
        if (session->paired() && sessions_.record(*session).wantsTextFocus) {
            session->send(message);
        }
    }
}

// Clipboard.

void Sharing::updateClipboardTimer() {
    PRAVIO_DCHECK_ON(*setup_.main);
    const bool wanted =
        host_.shareClipboard() && std::any_of(sessions_.begin(), sessions_.end(), [this](const auto& s) {
            return s->paired() && sessions_.record(*s).wantsClipboard;
        });
    if (wanted && setup_.pasteboard) {
        if (!clipboardTimer_) {
            // Taken afresh as polling starts, so what was copied while nobody wanted it is not
            // sent.
            lastPasteboardCount_ = setup_.pasteboard->changeCount();
            clipboardTimer_ = std::make_shared<RepeatingTimer>(*setup_.main, clipboardInterval);
            clipboardTimer_->start(shared_from_this(), [](Sharing& sharing) { sharing.pollClipboard(); });
        }
        return;
    }
    if (clipboardTimer_) {
        clipboardTimer_->stop();
        clipboardTimer_.reset();
    }
}

void Sharing::pollClipboard() {
    const auto& pasteboard = setup_.pasteboard;
    // A read may outlast the 500 ms interval; polls meanwhile return before touching the count, so
    // a change made then is found after the read ends.
    if (!pasteboard || clipboardReading_) {
        return;
    }
    const auto count = pasteboard->changeCount();
    if (count == lastPasteboardCount_) {
        return;
    }
    // Noted before the switch is looked at, so a change seen while sharing is off isn't sent once
    // it is on again.
    lastPasteboardCount_ = count;
    if (!host_.shareClipboard()) {
        return;
    }
    // Set ahead of the call: if the read answered at once, setting it afterwards would leave it
    // true and stop the polling.
    clipboardReading_ = true;
    pasteboard->readText(
        maxClipboardBytes,
        weakly(shared_from_this(), [count](Sharing& sharing, std::optional<std::string> text) {
            sharing.clipboardRead(count, std::move(text));
        }));
}

void Sharing::clipboardRead(std::int64_t count, std::optional<std::string> text) {
    PRAVIO_DCHECK_ON(*setup_.main);
    // Cleared before any return, or pollClipboard would never read again. Say the read began at
    // count 7: a client's text arriving meanwhile moves lastPasteboardCount_ to 8 and this text is
    // dropped; another program's copy moves only the pasteboard's own count, which leaves the next
    // poll a difference to find.
    clipboardReading_ = false;
    // A newer clipboard came while this one was read, a client's or another program's: a client's
    // went out already, and the next poll reads another program's.
    if (count != lastPasteboardCount_ || setup_.pasteboard->changeCount() != count ||
        !host_.shareClipboard()) {
        return;
    }
    if (!text || text->empty() || text->size() > maxClipboardBytes) {
        return;
    }
    const Bytes message = frame(MessageType::clipboard, 0, false, asBytes(encodeJSON(Clipboard{*text})));
    for (const auto& session : sessions_) {
        if (session->paired() && sessions_.record(*session).wantsClipboard) {
            session->send(message);
        }
    }
}

void Sharing::clipboardReceived(const std::shared_ptr<ClientSession>& from, const Clipboard& clipboard) {
    PRAVIO_DCHECK_ON(*setup_.main);
    const auto& pasteboard = setup_.pasteboard;
    if (!pasteboard) {
        return;
    }
    pasteboard->setText(clipboard.text);
    // Reading the count back after setText makes the next poll see no change, so the text isn't
    // sent back to the client it came from.
    lastPasteboardCount_ = pasteboard->changeCount();
    const Bytes message = frame(MessageType::clipboard, 0, false, asBytes(encodeJSON(clipboard)));
    for (const auto& session : sessions_) {
        if (session != from && session->paired() && sessions_.record(*session).wantsClipboard) {
            session->send(message);
        }
    }
}

}  // namespace Pravio
