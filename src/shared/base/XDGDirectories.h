#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace Pravio {

// The XDG base folders, found by one rule: the variable when it holds an absolute path, else the
// usual folder under the home folder. The home folder is $HOME when absolute, else the password
// database's entry. With no home at all there is no folder, and the caller stores nothing: never
// a shared place such as /tmp, where anyone could plant or read the files.
namespace XDGDirectories {

std::optional<std::filesystem::path> home();
// ${XDG_DATA_HOME:-~/.local/share}
std::optional<std::filesystem::path> dataHome();
// ${XDG_CONFIG_HOME:-~/.config}
std::optional<std::filesystem::path> configHome();
// ${XDG_STATE_HOME:-~/.local/state}
std::optional<std::filesystem::path> stateHome();
// ${XDG_DATA_DIRS:-/usr/local/share:/usr/share}, most important first; relative entries are
// skipped, and a list with none left counts as unset.
std::vector<std::filesystem::path> dataDirs();

}  // namespace XDGDirectories
}  // namespace Pravio
