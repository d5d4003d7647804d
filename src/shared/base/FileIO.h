#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "shared/base/Bytes.h"

namespace Pravio {

// Writes every byte, retrying short writes and interruptions; false on any other failure.
bool writeAll(int fd, ByteView data);

// Sends the file's data to the disk (fsync); false when it failed. It waits for the disk, so never
// on the main queue: a test build ends there.
bool syncToDisk(int fd);
// The same for a folder's entries, after a file in it was made or renamed; a failure is ignored.
void syncFolder(const std::filesystem::path& folder);

// Makes each missing folder of the path with mode 0700; folders that exist are left as they are.
bool makePrivateDirectories(const std::filesystem::path& directory);

// The whole content of a regular file of at most `maxBytes`; none for anything else (a folder, a
// FIFO, a device, a file too large or unreadable). Opening never blocks, so a FIFO planted where a
// file was expected can't stall the caller, and the type is checked on the opened file itself.
std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// Raises the soft limit of open descriptors to the hard limit: the usual desktop soft limit (1024)
// is soon reached by many connections at once. Returns the soft limit now in force.
std::uint64_t raiseOpenFileLimit();

}  // namespace Pravio
