/*
 * Turns starting at login on and off by writing or removing one desktop entry under the user's
 * config folder. The file itself is the only state: set creates, replaces or deletes it, and
 * isEnabled looks whether it is there. Failures come back as text for the caller, not as
 * exceptions from the file calls.
 */
#include "host/service/LaunchAtLogin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "shared/base/FileIO.h"
#include "shared/base/XDGDirectories.h"

namespace Pravio {
namespace {

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

std::optional<std::filesystem::path> LaunchAtLogin::entryPath() {
    auto home = XDGDirectories::configHome();
    if (!home) {
        return std::nullopt;
    }
    return *home / "autostart" / "pravio.desktop";
}

std::optional<std::filesystem::path> LaunchAtLogin::ownExecutable() {
    std::error_code error;
    // On Linux this link names the running executable, however the program was started.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> LaunchAtLogin::entryText(const std::filesystem::path& executable) {
    const std::string path = executable.string();
    // The entry holds one key per line, so a line break in the path would end the Exec value early
    // and start a line of its own.
    if (path.empty() || path.find_first_of("\n\r") != std::string::npos ||
        path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // Inside the quotes of an Exec argument ", `, $ and \ take a backslash; the value as a whole
    // then doubles every backslash, and a field code's percent sign is written twice.
    std::string quoted = "\"";
    for (char c : path) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                // Two backslashes reach the file: reading the value leaves one, which then escapes
                // the character inside the quotes. So a$b is written as a\\$b.
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                // Four backslashes reach the file for each one in the path, halved once by each of
                // the two readings.
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Pravio\n"
           "Comment=Mirror screens and windows between devices\n"
           "Exec=" +
           quoted +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> LaunchAtLogin::set(bool on, const std::filesystem::path& executable) {
    const auto entry = entryPath();
    if (!entry) {
        return std::string("no home folder for the autostart entry");
    }
    if (!on) {
        // An entry that is already gone counts as success, so turning it off twice is fine.
        if (::unlink(entry->c_str()) != 0 && errno != ENOENT) {
            return errorText(errno);
        }
        return std::nullopt;
    }
    // Made before the disk is touched, so a refused path leaves no folder behind and an existing
    // entry unchanged.
    const auto text = entryText(executable);
    if (!text) {
        return std::string("the program's path can't be written in an autostart entry");
    }
    const auto folder = entry->parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return error.message();
    }
    // Written beside the entry and renamed over it, so a half-written entry never runs.
    std::string temporary = (folder / ".pravio.desktop.XXXXXX").string();
    // mkstemp replaces the X's in the string itself, so temporary holds the real name afterwards.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return errorText(errno);
    }
    // mkstemp makes the file readable by its owner only, hence the change of mode. The sync comes
    // before the rename, so the entry's name doesn't point at text that has yet to reach the disk.
    const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, asBytes(*text)) && syncToDisk(fd);
    // Kept now, because close and unlink may overwrite errno.
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        return errorText(writeError);
    }
    if (::rename(temporary.c_str(), entry->c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        return errorText(renameError);
    }
    return std::nullopt;
}

bool LaunchAtLogin::isEnabled() {
    const auto entry = entryPath();
    std::error_code error;
    // The error code overload keeps a failed lookup from throwing; it then counts as not enabled.
    return entry && std::filesystem::is_regular_file(*entry, error);
}

}  // namespace Pravio
