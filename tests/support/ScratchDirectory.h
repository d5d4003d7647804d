#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Pravio::Testing {

// A fresh empty folder for one test, removed with everything in it afterwards. While it lives it can
// stand in for an XDG base folder: the variable points into it and gets its old value back after.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Sets the environment variable (XDG_DATA_HOME, XDG_CONFIG_HOME ...) to this folder.
    void useAs(const std::string& variable);

private:
    std::filesystem::path path_;
    std::optional<std::string> variable_;
    std::optional<std::string> previous_;
};

}  // namespace Pravio::Testing
