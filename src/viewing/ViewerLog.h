#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace Pravio {

// The viewer's own diagnostic log: each line goes to syslog (category "viewer") and, stamped
// "HH:mm:ss.SSS", to ${XDG_STATE_HOME:-~/.local/state}/pravio/Pravio-Viewer.log, written on the
// "pravio.viewerlog" queue. The file starts afresh with the first line written after it has grown
// past 2 MiB. Host links are the writers; their lines begin with the link's key and ": ".
// Any thread; returns at once and never fails towards the caller.
void viewerLog(std::string_view text);

// Where the file lives, worked out once; none without a home folder (then syslog only).
const std::optional<std::filesystem::path>& viewerLogPath();

// Waits until every line logged so far has been written (tests, and the program's exit).
void flushViewerLog();

inline constexpr std::uintmax_t viewerLogLimit = 2097152;

}  // namespace Pravio
