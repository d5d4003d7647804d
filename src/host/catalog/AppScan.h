#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Pravio {

// One launchable application found in an application folder, before the running marks.
struct ScannedApp {
    std::string name;
    // The program the entry starts, resolved through PATH and symlinks; empty when unknown.
    std::filesystem::path executable;
};

// Desktop-file id → application. Runs on a global queue; touches only the file system.
using AppScan = std::map<std::string, ScannedApp>;

// The XDG application folders from lowest to highest precedence: $XDG_DATA_DIRS reversed, then
// $XDG_DATA_HOME, each with "applications" appended. A later folder overrides an earlier one.
std::vector<std::filesystem::path> applicationFolders();

// Lists each folder one level deep. An entry of a later folder (or later in the same folder)
// replaces an earlier one with the same id, and a hidden or non-application entry removes it, as
// desktop entries override each other. Unreadable folders are skipped silently; a file that is
// malformed, unreadable or too large is skipped with one log line.
AppScan scanApplications(const std::vector<std::filesystem::path>& folders);

// Largest desktop entry we read; real ones are a few kilobytes even with every translation.
inline constexpr std::uintmax_t maxDesktopEntrySize = 1 << 20;

}  // namespace Pravio
