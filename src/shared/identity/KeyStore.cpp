/*
 * Keeps device keys as private files under the user's data folder. forService turns a service and
 * group into a folder path without touching the disk; read and add then work inside that folder
 * with an account as the file name. Both check the name and the folder before they open anything,
 * and no state is held between calls beyond the path. An outcome that leaves doubt is reported as
 * failed, because notFound tells a caller that a new key may be made.
 */
#include "shared/identity/KeyStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shared/base/FileIO.h"
#include "shared/base/Log.h"
#include "shared/base/XDGDirectories.h"
#include "shared/wire/Protocol.h"

namespace Pravio {
namespace {

// A key file is 97 bytes; anything much larger is not ours and is not read into memory.
constexpr std::size_t readLimit = 4096;

// Closes its descriptor on every return path. Copying is deleted because two owners would close
// the same number twice, and the second close could hit a file opened since.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Missing is kept apart from refused because read reports the first as notFound and the second as
// failed.
enum class FolderCheck { missing, isPrivate, refused };

// A key folder that others may list, enter or write, or that someone else owns, could expose or
// swap the keys in it; it is refused, as an open key file is. One log line per refusal.
FolderCheck checkFolder(const std::filesystem::path& directory) {
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0) {
        // Another error, such as EACCES on a parent folder, leaves open whether keys exist, so it
        // must not count as missing.
        return errno == ENOENT ? FolderCheck::missing : FolderCheck::refused;
    }
    // The mask 077 covers every group and other bit: 0700 leaves 0 and passes, while 0750 leaves
    // 050 and is refused.
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0) {
        return FolderCheck::isPrivate;
    }
    if (S_ISDIR(info.st_mode)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        log("Keys: folder " + escapedForLog(directory.string()) + " (mode " + mode +
            (info.st_uid == ::geteuid() ? "" : ", another owner") +
            ") is open to other users; its keys are not used");
    }
    return FolderCheck::refused;
}

}  // namespace

// Refusing a slash and a leading dot keeps a name inside its folder, since "." and ".." both fail.
// The dot rule also keeps accounts apart from the temporary files of add, whose names start with
// one.
bool KeyStore::isValidName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        if (c == '/' || c == '\0') {
            return false;
        }
    }
    return true;
}

std::optional<std::filesystem::path> KeyStore::baseDirectory() {
    if (auto data = XDGDirectories::dataHome()) {
        return *data / "pravio/keys";
    }
    return std::nullopt;
}

std::optional<KeyStore> KeyStore::forService(std::string_view service,
                                             std::optional<std::string_view> accessGroup) {
    const auto base = baseDirectory();
    if (!base) {
        return std::nullopt;
    }
    std::filesystem::path directory = *base;
    if (service != keychainService) {
        if (!isValidName(service)) {
            return std::nullopt;
        }
        directory /= std::string(service);
    }
    if (accessGroup) {
        if (!isValidName(*accessGroup)) {
            return std::nullopt;
        }
        directory /= std::string(*accessGroup);
    }
    return KeyStore(std::move(directory));
}

KeyStore::Lookup KeyStore::read(std::string_view account) const {
    if (!isValidName(account)) {
        return {};
    }
    const FolderCheck folder = checkFolder(directory_);
    if (folder == FolderCheck::missing) {
        return {Status::notFound, {}};
    }
    if (folder == FolderCheck::refused) {
        return {};
    }
    const std::filesystem::path file = directory_ / std::string(account);
    // With O_NONBLOCK, opening a FIFO returns at once instead of waiting for a writer; the
    // regular-file check below then turns it away.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        return {errno == ENOENT ? Status::notFound : Status::failed, {}};
    }
    struct stat info {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read even if the name is pointed elsewhere meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        return {};
    }
    Bytes data;
    std::uint8_t chunk[512];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {};
        }
        if (n == 0) {
            break;
        }
        data.insert(data.end(), chunk, chunk + n);
        // Tested after each chunk, so the buffer never holds more than 4096 + 512 = 4608 bytes,
        // even if the file grows during the read.
        if (data.size() > readLimit) {
            return {};
        }
    }
    return {Status::found, std::move(data)};
}

KeyStore::AddResult KeyStore::add(std::string_view account, ByteView data) const {
    // Folders made here are private; one that was already there is checked.
    if (!isValidName(account) || !makePrivateDirectories(directory_) ||
        checkFolder(directory_) != FolderCheck::isPrivate) {
        return AddResult::failed;
    }
    const std::filesystem::path file = directory_ / std::string(account);
    // The temporary file sits in the same folder because a hard link can't cross file systems.
    std::string temporary = (directory_ / ("." + std::string(account) + ".XXXXXX")).string();
    // mkstemp creates the file with mode 0600.
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        return AddResult::failed;
    }
    AddResult result = AddResult::failed;
    // The bytes are synced before the link, so the final name can't come to stand for contents
    // that were never written out.
    if (writeAll(fd.get(), data) && syncToDisk(fd.get())) {
        // Unlike a rename, link fails with EEXIST when the name is taken. If two processes add the
        // same account at once, one gets added and the other alreadyThere, and the first key
        // stays.
        if (::link(temporary.c_str(), file.c_str()) == 0) {
            result = AddResult::added;
        } else if (errno == EEXIST) {
            result = AddResult::alreadyThere;
        }
    }
    ::unlink(temporary.c_str());
    // The other results leave no new name in the folder, so there is nothing to make lasting.
    if (result == AddResult::added) {
        syncFolder(directory_);
    }
    return result;
}

}  // namespace Pravio
