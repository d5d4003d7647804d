#include "support/LogLines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shared/base/Log.h"

namespace Pravio::Testing {
namespace {

// The private folder goes with the process that made it: every test program makes one. A forked
// child that exits normally leaves it to its parent.
struct PrivateFolder {
    PrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pravio-loglines-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            path = pattern;
        }
        setenv("XDG_STATE_HOME", path.empty() ? "/tmp" : path.c_str(), 1);
    }
    ~PrivateFolder() {
        if (!path.empty() && getpid() == owner) {
            // Lines still queued would make the folder again once it is gone.
            flushLog();
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    std::filesystem::path path;
    pid_t owner = getpid();
};

std::filesystem::path logFile() {
    static const PrivateFolder folder;
    static const std::filesystem::path file = logDirectory().value() / "Pravio.log";
    return file;
}

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file's identity, to notice that the log has moved it aside and begun a new one.
ino_t inodeOf(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Any program that uses LogLines logs into the private folder from its first line on.
const bool pointedEarly = (logFile(), true);

}  // namespace

LogLines::LogLines() {
    flushLog();
    inode_ = inodeOf(logFile());
    start_ = contentsOf(logFile()).size();
}

// Since construction: the rest of the file it began in, and the file after it when the log has
// moved that one aside meanwhile.
std::string LogLines::written() const {
    flushLog();
    const auto file = logFile();
    if (inodeOf(file) == inode_ || inode_ == 0) {
        const std::string text = contentsOf(file);
        return text.size() > start_ ? text.substr(start_) : std::string();
    }
    auto aside = file;
    aside += ".1";
    std::string text = inodeOf(aside) == inode_ ? contentsOf(aside) : std::string();
    text = text.size() > start_ ? text.substr(start_) : std::string();
    return text + contentsOf(file);
}

std::vector<std::string> LogLines::lines() const {
    const std::string text = written();
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Lines start with a time stamp and a space.
        const std::size_t space = line.find(' ');
        result.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return result;
}

std::vector<std::string> LogLines::matching(const std::string& text) const {
    std::vector<std::string> result;
    for (const std::string& line : lines()) {
        if (line.find(text) != std::string::npos) {
            result.push_back(line);
        }
    }
    return result;
}

}  // namespace Pravio::Testing
