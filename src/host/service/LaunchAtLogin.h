#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Pravio {

// Starting the program at login, as the desktop's autostart folder offers it: the entry
// <config home>/autostart/pravio.desktop runs the program's own executable.
class LaunchAtLogin {
public:
    // The entry's path; none when there is no home folder to keep it in.
    static std::optional<std::filesystem::path> entryPath();

    // Writes (on) or removes (off) the entry. None on success, else why it failed.
    static std::optional<std::string> set(bool on, const std::filesystem::path& executable);
    static bool isEnabled();

    // The entry's text for an executable: the path quoted as the desktop-entry format asks, so
    // blanks, quotes, dollars and percent signs reach the program as they are.
    static std::optional<std::string> entryText(const std::filesystem::path& executable);
    // The running program's own executable.
    static std::optional<std::filesystem::path> ownExecutable();
};

}  // namespace Pravio
