#include "host/catalog/RunningPrograms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace Pravio {

namespace fs = std::filesystem;

namespace {

// ":0" and ":0.0" name the same display; only the screen differs.
std::string withoutScreen(std::string display) {
    const auto colon = display.rfind(':');
    const auto dot = display.rfind('.');
    if (colon != std::string::npos && dot != std::string::npos && dot > colon) {
        display.erase(dot);
    }
    return display;
}

// The display a process was started on, from the environment it was given; none when it has none.
std::optional<std::string> displayOf(const fs::path& process) {
    std::ifstream environment(process / "environ", std::ios::binary);
    std::string entry;
    while (std::getline(environment, entry, '\0')) {
        if (entry.starts_with("DISPLAY=")) {
            return withoutScreen(entry.substr(8));
        }
    }
    return std::nullopt;
}

}  // namespace

std::set<fs::path> runningPrograms() {
    std::set<fs::path> programs;
    std::error_code error;
    fs::directory_iterator processes("/proc", error);
    if (error) {
        return programs;
    }
    const uid_t me = ::getuid();
    // The same user logged in on another seat or over another X server runs programs that this
    // desktop doesn't show, so only processes of our own display count.
    const char* ours = std::getenv("DISPLAY");
    const std::optional<std::string> display = ours ? std::optional(withoutScreen(ours)) : std::nullopt;
    for (; processes != fs::directory_iterator(); processes.increment(error)) {
        if (error) {
            break;
        }
        const std::string pid = processes->path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) {
            continue;
        }
        struct stat info {};
        if (::stat(processes->path().c_str(), &info) != 0 || info.st_uid != me) {
            continue;
        }
        if (displayOf(processes->path()) != display) {
            continue;
        }
        std::error_code linkError;
        auto exe = fs::read_symlink(processes->path() / "exe", linkError);
        if (!linkError) {
            programs.insert(exe);
        }
        std::ifstream cmdline(processes->path() / "cmdline", std::ios::binary);
        std::string argument;
        for (int index = 0; index < 2 && std::getline(cmdline, argument, '\0'); ++index) {
            if (!argument.starts_with('/')) {
                continue;
            }
            std::error_code pathError;
            auto canonical = fs::canonical(argument, pathError);
            if (!pathError) {
                programs.insert(canonical);
            }
        }
    }
    return programs;
}

}  // namespace Pravio
