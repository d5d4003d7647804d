#pragma once

#include <string>
#include <vector>

namespace Pravio::Testing {

// Reads what the host log receives from now on. The first use in a process points the log at a
// private folder, so it must come before anything is logged.
class LogLines {
public:
    LogLines();
    // Lines written since construction, without their time stamps.
    std::vector<std::string> lines() const;
    // Lines that contain `text`.
    std::vector<std::string> matching(const std::string& text) const;

private:
    std::size_t start_ = 0;
};

}  // namespace Pravio::Testing
