#pragma once

#include <filesystem>

#include "shared/base/Bytes.h"

namespace Pravio {

// Writes every byte, retrying short writes and interruptions; false on any other failure.
bool writeAll(int fd, ByteView data);

// Makes each missing folder of the path with mode 0700; folders that exist are left as they are.
bool makePrivateDirectories(const std::filesystem::path& directory);

}  // namespace Pravio
