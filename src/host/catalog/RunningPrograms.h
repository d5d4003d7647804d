#pragma once

#include <filesystem>
#include <set>

namespace Pravio {

// The programs this user's processes on this desktop's display (the DISPLAY they were started
// with, screen aside, is ours) run: each process's executable and, for interpreters running a
// script, the absolute script path among its first arguments, all resolved through symlinks.
// Reads /proc; processes that vanish or can't be read are left out.
std::set<std::filesystem::path> runningPrograms();

}  // namespace Pravio
