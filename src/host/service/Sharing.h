#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "host/base/ScreenPoint.h"
#include "host/control/CursorImage.h"
#include "shared/base/Executor.h"
#include "shared/messages/Clipboard.h"
#include "shared/messages/CursorShape.h"

namespace Pravio {

class ClientSession;
class CursorSource;
class CursorWatch;
class HostState;
class Pasteboard;
class RepeatingTimer;
class SessionList;
class TextFocusProbe;
class TextFocusWatch;

// The side information paired sessions asked for in their greeting: the cursor's shape and its
// position over each stream, whether the focused element takes text, and the clipboard both ways.
// It runs the cursor and text-focus watchers and the clipboard poll only while someone wants
// them. It lives inside the host controller, whose session list and clipboard switch it reads.
// Main queue only.
class Sharing final : public std::enable_shared_from_this<Sharing> {
public:
    struct Setup {
        std::shared_ptr<Executor> main;
        // Each watcher exists only where the desktop can answer it.
        std::shared_ptr<CursorSource> cursor;
        // The one cursor shown where none is watched.
        std::optional<CursorImage> fixedCursor;
        std::shared_ptr<TextFocusProbe> textFocus;
        std::shared_ptr<Pasteboard> pasteboard;
        // Where the cursor watch asks the desktop; a queue of the watch's own when none (tests
        // drive it by hand).
        std::shared_ptr<Executor> cursorReads = nullptr;
    };

    static std::shared_ptr<Sharing> make(Setup setup, SessionList& sessions, const HostState& host);
    ~Sharing();

    Sharing(const Sharing&) = delete;
    Sharing& operator=(const Sharing&) = delete;

    // Each time the client list is published: the watchers start or stop as the sessions ask, a
    // new viewer gets the cursor's shape and the text-focus state.
    void sendCursor();
    void sendTextFocus();
    // When a session becomes paired or ends: the clipboard poll starts or stops.
    void updateClipboardTimer();
    // A paired session's clipboard, while the switch is on.
    void clipboardReceived(const std::shared_ptr<ClientSession>& from, const Clipboard& clipboard);

private:
    struct Passkey {};

public:
    Sharing(Passkey, Setup setup, SessionList& sessions, const HostState& host);

private:
    void sendCursorShape(const CursorShape& shape);
    void sendPointer(ScreenPoint point);
    void textFocusChanged(bool editing);
    void pollClipboard();
    // The text of the clipboard as it was at change `count`.
    void clipboardRead(std::int64_t count, std::optional<std::string> text);

    Setup setup_;
    SessionList& sessions_;
    const HostState& host_;
    std::shared_ptr<CursorWatch> cursorWatch_;
    std::shared_ptr<TextFocusWatch> textFocusWatch_;
    std::shared_ptr<RepeatingTimer> clipboardTimer_;
    // The pasteboard's change count last seen.
    std::int64_t lastPasteboardCount_ = 0;
    // A read of the clipboard is under way: the poll starts none beside it.
    bool clipboardReading_ = false;
};

}  // namespace Pravio
