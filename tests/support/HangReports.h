#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Pravio::Testing {

// The texts of the hang reports a hang watch wrote into `folder` ("hang-*").
inline std::vector<std::string> hangReports(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("hang-", 0) == 0) {
            std::ifstream in(entry.path());
            std::ostringstream text;
            text << in.rdbuf();
            found.push_back(text.str());
        }
    }
    return found;
}

}  // namespace Pravio::Testing
