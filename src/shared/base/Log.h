#pragma once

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
std::string escapedForLog(std::string_view text);

// ${XDG_STATE_HOME:-~/.local/state}/pravio: where the log files live; none without a home folder,
// and then lines go to standard output and the system log only.
std::optional<std::filesystem::path> logDirectory();

}  // namespace Pravio
