/*
 * Builds the list of launchable applications from the desktop entries in the XDG folders.
 * applicationFolders gives the folders in rising precedence, and scanApplications walks them in
 * that order, letting each entry's outcome add, hide or leave alone what an earlier folder said
 * about the same id. The order of the folders therefore decides the result. Each entry's program
 * is resolved to a canonical path, so that it can later be matched against the programs that are
 * running.
 */
#include "host/catalog/AppScan.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "host/base/GLibHandles.h"
#include "shared/base/Log.h"
#include "shared/base/XDGDirectories.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view suffix = ".desktop";

// Programs that start other programs: the process they run says nothing about which entry it
// belongs to, so such an entry is never marked running.
bool isLauncher(std::string_view program) {
    static constexpr std::string_view launchers[] = {"env",     "sh",     "bash",       "dash",
                                                     "flatpak", "snap",   "gtk-launch", "xdg-open",
                                                     "python3", "python", "perl"};
    // Only the last path component counts, so "/usr/bin/env" is taken for "env".
    const auto name = fs::path(program).filename().string();
    return std::find(std::begin(launchers), std::end(launchers), name) != std::end(launchers);
}

fs::path resolvedProgram(const char* executable) {
    // An empty path means the program is unknown, and markRunning never marks such an application
    // running.
    if (!executable || !*executable || isLauncher(executable)) {
        return {};
    }
    GText found(g_find_program_in_path(executable));
    if (!found) {
        return {};
    }
    std::error_code error;
    auto canonical = fs::canonical(found.get(), error);
    // If the links can't be resolved, the path found through PATH is still used.
    return error ? fs::path(found.get()) : canonical;
}

enum class Outcome { app, removes, skipped };

// Reads one entry. `removes` is a well-formed entry that must hide any earlier one with its id
// (Hidden, NoDisplay, not shown here, not an application); `skipped` leaves earlier ones alone.
Outcome readEntry(const fs::path& file, const std::string& fileName, ScannedApp& app) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) {
        log("Apps: skipped unreadable " + escapedForLog(file.string()));
        return Outcome::skipped;
    }
    // Checked before loading, because GKeyFile reads the whole file into memory.
    if (size > maxDesktopEntrySize) {
        log("Apps: skipped oversized " + escapedForLog(file.string()));
        return Outcome::skipped;
    }
    GKeyFileHandle keys(g_key_file_new());
    GError* rawError = nullptr;
    if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, &rawError)) {
        GErrorHandle failure(rawError);
        log("Apps: skipped malformed " + escapedForLog(file.string()) + ": " +
            escapedForLog(failure ? failure->message : "unknown error"));
        return Outcome::skipped;
    }
    if (!g_key_file_has_group(keys.get(), G_KEY_FILE_DESKTOP_GROUP)) {
        log("Apps: skipped malformed " + escapedForLog(file.string()) + ": no Desktop Entry group");
        return Outcome::skipped;
    }
    GText type(
        g_key_file_get_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr));
    // A missing Type counts like a foreign one: the entry hides earlier ones with its id.
    if (!type || std::string_view(type.get()) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) {
        return Outcome::removes;
    }
    // A missing or unparsable Hidden key reads as false, so the entry stays in the running.
    if (g_key_file_get_boolean(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN,
                               nullptr)) {
        return Outcome::removes;
    }
    // GIO checks NoDisplay, OnlyShowIn/NotShowIn and that TryExec and Exec name installed programs.
    GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new_from_keyfile(keys.get()));
    if (!info || !g_app_info_should_show(G_APP_INFO(info.get()))) {
        return Outcome::removes;
    }
    GText name(g_key_file_get_locale_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_NAME,
                                            nullptr, nullptr));
    // The app is filled in only from here on, after every check that could reject the entry. An
    // absent or empty Name falls back to the id without its suffix: "editor.desktop" gives
    // "editor". The subtraction can't wrap, since the caller passes only names longer than the
    // suffix.
    if (name && *name.get()) {
        app.name = name.get();
    } else {
        app.name = fileName.substr(0, fileName.size() - suffix.size());
    }
    app.executable = resolvedProgram(g_app_info_get_executable(G_APP_INFO(info.get())));
    return Outcome::app;
}

}  // namespace

std::vector<fs::path> applicationFolders() {
    const auto dirs = XDGDirectories::dataDirs();
    std::vector<fs::path> folders;
    // XDG lists the most important directory first, while the scan lets the last one win. With
    // /usr/local/share before /usr/share, the result is /usr/share/applications, then
    // /usr/local/share/applications, then the user's own folder.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        folders.push_back(*it / "applications");
    }
    if (const auto home = XDGDirectories::dataHome()) {
        folders.push_back(*home / "applications");
    }
    return folders;
}

AppScan scanApplications(const std::vector<fs::path>& folders) {
    // An id mapped to nullopt is hidden for now; a later folder can still bring it back with a
    // valid entry.
    std::map<std::string, std::optional<ScannedApp>> found;
    for (const auto& folder : folders) {
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        if (error) {
            continue;
        }
        for (; entries != fs::directory_iterator(); entries.increment(error)) {
            if (error) {
                break;
            }
            const std::string fileName = entries->path().filename().string();
            // A file named just ".desktop" has no id of its own and is passed over.
            if (fileName.size() <= suffix.size() || !fileName.ends_with(suffix)) {
                continue;
            }
            // The id travels in JSON text and comes back in launch requests: it must be UTF-8.
            if (!g_utf8_validate(fileName.data(), static_cast<gssize>(fileName.size()), nullptr)) {
                log("Apps: skipped a file whose name isn't UTF-8: " +
                    escapedForLog(entries->path().string()));
                continue;
            }
            std::error_code kindError;
            // Follows symbolic links, so a link to a regular file counts, while a dangling link or
            // a directory does not.
            if (!entries->is_regular_file(kindError)) {
                continue;
            }
            ScannedApp app;
            switch (readEntry(entries->path(), fileName, app)) {
                case Outcome::app:
                    // Assignment rather than emplace, which would keep the earlier folder's entry.
                    found[fileName] = std::move(app);
                    break;
                case Outcome::removes:
                    found[fileName] = std::nullopt;
                    break;
                case Outcome::skipped:
                    break;
            }
        }
    }
    AppScan scan;
    // Only ids whose last word was an application reach the result. An entry present in /usr/share
    // but marked Hidden in the user's folder is left out here.
    for (auto& [id, app] : found) {
        if (app) {
            scan.emplace(id, std::move(*app));
        }
    }
    return scan;
}

}  // namespace Pravio
