#include "host/catalog/RunningPrograms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>
#include <system_error>

namespace Pravio {

namespace fs = std::filesystem;

std::set<fs::path> runningPrograms() {
    std::set<fs::path> programs;
    std::error_code error;
    fs::directory_iterator processes("/proc", error);
    if (error) {
        return programs;
    }
    const uid_t me = ::getuid();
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
