#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Pravio {

// The host side's one diagnostic output (catalog, capture, encoder, sessions, listener, portal).
// Callers pass a finished line with their own prefix ("Capture: ", "Web: ", "Stream 3 ...").
void log(std::string_view text);

// Waits until every line logged so far is written.
void flushLog();

// Text that came from a peer or another program, shown so it can't forge, break or reorder log
// lines: C0 and C1 controls, DEL, bytes that are not UTF-8, the line and paragraph separators and
// the bidirectional overrides and isolates become escapes ("\x1B", "\u202E"), a backslash "\\".
// At most maxPeerText bytes are shown, counted after escaping and cut between characters, then
// "…": neither a peer's megabyte of text nor a short one of characters that escape long can
// flood the log.
inline constexpr std::size_t maxPeerText = 200;
std::string escapedForLog(std::string_view text);

// While one is alive and active on a thread, the lines logged on that thread are left out and
// counted: for work a peer may ask for many times a second. Scopes don't nest.
class LogMute {
public:
    explicit LogMute(bool active);
    ~LogMute();
    LogMute(const LogMute&) = delete;
    LogMute& operator=(const LogMute&) = delete;

    std::size_t leftOut() const { return leftOut_; }

private:
    friend void log(std::string_view text);
    bool active_;
    std::size_t leftOut_ = 0;
};

// ${XDG_STATE_HOME:-~/.local/state}/pravio: where the log files live; none without a home folder,
// and then lines go to standard output and the system log only.
std::optional<std::filesystem::path> logDirectory();

}  // namespace Pravio
