#include "support/LogLines.h"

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

std::string contents() {
    flushLog();
    std::ifstream in(logFile(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Any program that uses LogLines logs into the private folder from its first line on.
const bool pointedEarly = (logFile(), true);

}  // namespace

LogLines::LogLines() {
    logFile();
    start_ = contents().size();
}

std::vector<std::string> LogLines::lines() const {
    const std::string text = contents();
    std::vector<std::string> result;
    std::istringstream in(text.size() > start_ ? text.substr(start_) : std::string());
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
