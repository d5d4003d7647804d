#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Pravio::Testing {

// Reads what the host log receives from now on, across one move of the full file aside. The first
// use in a process points the log at a private folder, so it must come before anything is logged.
class LogLines {
public:
    LogLines();
    // Lines written since construction, without their time stamps.
    std::vector<std::string> lines() const;
    // Lines that contain `text`.
    std::vector<std::string> matching(const std::string& text) const;

private:
    std::string written() const;

    std::size_t start_ = 0;
    ino_t inode_ = 0;
};

}  // namespace Pravio::Testing
