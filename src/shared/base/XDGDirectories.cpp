/*
 * Finds the user's base folders and the system data folders from the environment. The three
 * per-user folders share baseFolder(), which tries the variable first and then home(), which in
 * turn tries HOME before the password database. Nothing is cached or created: each call reads the
 * environment again, and a folder that is returned may not exist.
 */
#include "shared/base/XDGDirectories.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace Pravio::XDGDirectories {
namespace {

namespace fs = std::filesystem;

// An unset, empty or relative value gives nothing, so callers treat all three alike.
std::optional<fs::path> absolute(const char* value) {
    if (value && value[0] == '/') {
        return fs::path(value);
    }
    return std::nullopt;
}

std::optional<fs::path> passwordHome() {
    // sysconf gives -1 when the system names no size, and even a positive answer is only a first
    // guess.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
    // ERANGE means the buffer was too small, so it grows fourfold: from 4096 bytes, the sixth and
    // last try has 4 MiB.
    for (int attempt = 0; attempt < 6; ++attempt, size *= 4) {
        std::vector<char> buffer(size);
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            continue;
        }
        // A user without an entry is no error: the call returns 0 and leaves the pointer null.
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        // pw_dir points into the buffer, so the path must be built before the buffer goes.
        return absolute(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> baseFolder(const char* variable, const char* underHome) {
    if (auto set = absolute(std::getenv(variable))) {
        return set;
    }
    if (auto folder = home()) {
        return *folder / underHome;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> home() {
    if (auto set = absolute(std::getenv("HOME"))) {
        return set;
    }
    return passwordHome();
}

std::optional<fs::path> dataHome() {
    return baseFolder("XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> configHome() {
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> stateHome() {
    return baseFolder("XDG_STATE_HOME", ".local/state");
}

std::vector<fs::path> dataDirs() {
    std::vector<fs::path> dirs;
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string_view text = value ? value : "";
    while (!text.empty()) {
        const auto colon = text.find(':');
        const auto part = text.substr(0, colon);
        // Empty and relative parts drop out here: "/a::b:/c" leaves /a and /c, in that order.
        if (part.starts_with('/')) {
            dirs.emplace_back(part);
        }
        text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    }
    if (dirs.empty()) {
        dirs = {"/usr/local/share", "/usr/share"};
    }
    return dirs;
}

}  // namespace Pravio::XDGDirectories
