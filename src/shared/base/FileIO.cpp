/*
 * Writes, syncs and reads files through POSIX descriptors, makes folders and raises the process's
 * descriptor limit. The functions share no state: writing and syncing use a descriptor the caller
 * opened and leave it open, while reading a file and syncing a folder open and close their own. To
 * replace a file durably, write it, sync it, rename it, then sync its folder, as the new name
 * lasts only once the folder's entries are on the disk.
 */
#include "shared/base/FileIO.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "shared/base/BlockingCall.h"

namespace Pravio {

bool syncToDisk(int fd) {
    PRAVIO_BLOCKING_CALL("syncing a file to the disk");
    return ::fsync(fd) == 0;
}

void syncFolder(const std::filesystem::path& folder) {
    // The parent of a bare file name is an empty path, which open would reject; it means the
    // current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)syncToDisk(fd);
        ::close(fd);
    }
}

bool writeAll(int fd, ByteView data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, as retrying without progress could loop forever.
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Bytes> readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        return std::nullopt;
    }
    Bytes content(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            // The file may have grown since fstat: read on, within the limit.
            if (content.size() >= maxBytes) {
                // With the buffer at the limit, one more byte tells a file of exactly maxBytes,
                // which is accepted, from a longer one.
                std::uint8_t probe;
                const ssize_t more = ::read(fd, &probe, 1);
                if (more == 0) {
                    break;
                }
                if (more < 0 && errno == EINTR) {
                    continue;
                }
                return std::nullopt;
            }
            // A 5000-byte file fills its buffer, which grows to 10000 (or to maxBytes if less);
            // the next read returns 0 and the final resize cuts it back to 5000. A reported size
            // of 0 starts at 4096.
            content.resize(std::min(maxBytes, std::max<std::size_t>(content.size() * 2, 4096)));
        }
        const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return content;
}

bool makePrivateDirectories(const std::filesystem::path& directory) {
    std::filesystem::path partial;
    for (const auto& component : directory) {
        // For /a/b this tries /, /a and /a/b in turn; EEXIST lets it pass those already there.
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

std::uint64_t raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If raising fails, `limit` keeps the old values, so the result is still the limit in
        // force.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace Pravio
