#include "shared/base/Defaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <system_error>

#include "shared/base/Base64.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/FileIO.h"
#include "shared/base/Log.h"
#include "shared/base/SerialQueue.h"
#include "shared/base/XDGDirectories.h"

namespace Pravio {
namespace {

constexpr const char* dataTag = "$data";
constexpr const char* dateTag = "$date";

struct FileText {
    enum class Outcome { read, missing, failed } outcome = Outcome::failed;
    std::string text;
    int error = 0;
};

FileText readFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {errno == ENOENT ? FileText::Outcome::missing : FileText::Outcome::failed, {}, errno};
    }
    FileText result;
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            result.error = n < 0 ? errno : 0;
            ::close(fd);
            if (n < 0) {
                result.text.clear();
                return result;
            }
            result.outcome = FileText::Outcome::read;
            return result;
        }
        result.text.append(chunk, static_cast<std::size_t>(n));
    }
}

// Moves a damaged file aside under the first free name, so an earlier copy is never replaced.
bool setAside(const std::filesystem::path& file) {
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string aside = file.string() + ".damaged";
        if (attempt > 1) {
            aside += '.';
            aside += std::to_string(attempt);
        }
        if (::link(file.c_str(), aside.c_str()) == 0) {
            ::unlink(file.c_str());
            return true;
        }
        if (errno == ENOENT) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

// A settings folder or file that another user owns or may write could plant a paired device; it
// is refused, as an open keys folder is. Gives the reason, or none when the path is sound or missing.
std::optional<std::string> openToOthers(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    const bool otherOwner = info.st_uid != ::geteuid();
    if (!otherOwner && (info.st_mode & 022) == 0) {
        return std::nullopt;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("mode ") + mode + (otherOwner ? ", another owner" : "");
}

// What a killed write leaves: the temporary file beside the store, named by mkostemp.
void removeLeftoverTemporaries(const std::filesystem::path& file) {
    const std::filesystem::path directory = file.parent_path().empty() ? "." : file.parent_path();
    const std::string prefix = file.filename().string() + ".";
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
            continue;
        }
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
            ::unlink(it->path().c_str());
        }
    }
}

// Writes `text` beside `file`, sends it to the disk and renames it over `file`: 0, or the error.
int replaceFile(const std::filesystem::path& file, const std::string& text) {
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (!writeAll(fd, asBytes(text)) || !syncToDisk(fd)) {
        error = errno != 0 ? errno : EIO;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    syncFolder(file.parent_path());
    return 0;
}

bool isTagged(const nlohmann::json& value, const char* tag) {
    return value.is_object() && value.size() == 1 && value.contains(tag);
}

}  // namespace

std::optional<std::filesystem::path> Defaults::standardPath() {
    if (auto config = XDGDirectories::configHome()) {
        return *config / "pravio/defaults.json";
    }
    return std::nullopt;
}

Defaults::Defaults(std::optional<std::filesystem::path> file)
    : file_(std::move(file)), values_(nlohmann::json::object()) {
    if (!file_) {
        return;
    }
    const std::filesystem::path directory = file_->parent_path().empty() ? "." : file_->parent_path();
    auto reason = openToOthers(directory);
    const bool folderRefused = reason.has_value();
    if (!reason) {
        reason = openToOthers(*file_);
    }
    if (reason) {
        // Nothing is read from there and nothing written: the settings live in memory for this run.
        refused_ = true;
        loaded_ = true;
        lastWriteSucceeded_ = false;
        log("Settings: " + std::string(folderRefused ? "folder " : "file ") +
            escapedForLog((folderRefused ? directory : *file_).string()) + " (" + *reason +
            ") is open to other users; its settings are not used");
        return;
    }
    removeLeftoverTemporaries(*file_);
    load();
}

// Under the lock, or from the constructor. Only a file that was read and doesn't parse is damaged;
// one that can't be opened or read now is left as it is and read again before the next write.
bool Defaults::load() {
    FileText file = readFile(*file_);
    if (file.outcome == FileText::Outcome::failed) {
        readError_ = file.error;
        return false;
    }
    loaded_ = true;
    if (file.outcome == FileText::Outcome::missing) {
        changed_.clear();
        return true;
    }
    auto parsed = nlohmann::json::parse(file.text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        damaged_ = true;
        changed_.clear();
        return true;
    }
    // What this process changed while the file couldn't be read wins over what is stored.
    for (const auto& key : changed_) {
        if (const auto found = values_.find(key); found != values_.end()) {
            parsed[key] = *found;
        } else {
            parsed.erase(key);
        }
    }
    changed_.clear();
    values_ = std::move(parsed);
    return true;
}

const nlohmann::json* Defaults::find(std::string_view key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : &*found;
}

std::optional<bool> Defaults::boolean(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto* value = find(key);
    if (!value || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<std::int64_t> Defaults::integer(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto* value = find(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    return std::nullopt;
}

std::optional<double> Defaults::number(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto* value = find(key);
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto* value = find(key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<Bytes> Defaults::data(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto* value = find(key);
    return value ? dataOf(*value) : std::nullopt;
}

std::optional<Defaults::Date> Defaults::date(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto* value = find(key);
    return value ? dateOf(*value) : std::nullopt;
}

std::optional<nlohmann::json> Defaults::array(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto* value = find(key);
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    return *value;
}

std::optional<nlohmann::json> Defaults::dictionary(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto* value = find(key);
    if (!value || !value->is_object() || isTagged(*value, dataTag) || isTagged(*value, dateTag)) {
        return std::nullopt;
    }
    return *value;
}

std::optional<nlohmann::json> Defaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto* value = find(key);
    if (!value) {
        return std::nullopt;
    }
    return *value;
}

void Defaults::setBool(std::string_view key, bool value) {
    store(key, value);
}

void Defaults::setInteger(std::string_view key, std::int64_t value) {
    store(key, value);
}

void Defaults::setDouble(std::string_view key, double value) {
    if (!std::isfinite(value)) {
        remove(key);
        return;
    }
    store(key, value);
}

void Defaults::setString(std::string_view key, std::string_view value) {
    store(key, std::string(value));
}

void Defaults::setData(std::string_view key, ByteView value) {
    store(key, dataValue(value));
}

void Defaults::setDate(std::string_view key, Date value) {
    store(key, dateValue(value));
}

void Defaults::setValue(std::string_view key, nlohmann::json value) {
    store(key, std::move(value));
}

void Defaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
    noteChange(key);
    queueWrite();
}

bool Defaults::lastWriteSucceeded() const {
    std::lock_guard lock(mutex_);
    return lastWriteSucceeded_;
}

nlohmann::json Defaults::dataValue(ByteView bytes) {
    return {{dataTag, Base64::encode(bytes)}};
}

std::optional<Bytes> Defaults::dataOf(const nlohmann::json& value) {
    if (!isTagged(value, dataTag) || !value[dataTag].is_string()) {
        return std::nullopt;
    }
    return Base64::decode(value[dataTag].get_ref<const std::string&>());
}

nlohmann::json Defaults::dateValue(Date date) {
    const std::chrono::duration<double> seconds = date.time_since_epoch();
    return {{dateTag, seconds.count()}};
}

std::optional<Defaults::Date> Defaults::dateOf(const nlohmann::json& value) {
    if (!isTagged(value, dateTag) || !value[dateTag].is_number()) {
        return std::nullopt;
    }
    const double seconds = value[dateTag].get<double>();
    // Far beyond any real date; also keeps the conversion below defined.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e11) {
        return std::nullopt;
    }
    // A double holds seconds of this era to about a quarter of a microsecond, so whole microseconds
    // come back exactly.
    return Date(std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(seconds)));
}

void Defaults::store(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    noteChange(key);
    queueWrite();
}

// Under the lock. A write waits for the disk: it is done on the store's own thread, which takes
// the newest values when its turn comes, so a burst of changes costs one or two writes and the
// last change always reaches the file.
void Defaults::queueWrite() {
    if (!file_ || refused_) {
        lastWriteSucceeded_ = false;
        return;
    }
    if (std::exchange(writeQueued_, true)) {
        return;
    }
    writerQueue().post([this] { writeQueued(); });
}

// Under the lock.
SerialQueue& Defaults::writerQueue() {
    if (!writer_) {
        writer_ = std::make_unique<SerialQueue>("pravio.settings");
    }
    return *writer_;
}

void Defaults::writeQueued() {
    std::function<void()> told;
    {
        std::unique_lock lock(mutex_);
        writeQueued_ = false;
        lastWriteSucceeded_ = writeAndReport(lock);
        told = onWritten_;
    }
    if (told) {
        told();
    }
}

void Defaults::setOnWritten(std::function<void()> onWritten) {
    std::lock_guard lock(mutex_);
    onWritten_ = std::move(onWritten);
}

void Defaults::whenWritten(std::function<void(bool written)> then) {
    std::lock_guard lock(mutex_);
    // Behind every write queued so far, on the one thread that writes: each takes the newest
    // values, so the last one tells for every change made before this call.
    writerQueue().post([this, then = std::move(then)] { then(lastWriteSucceeded()); });
}

void Defaults::flush() {
    PRAVIO_BLOCKING_CALL("waiting for the settings file");
    waitForWrites();
}

void Defaults::waitForWrites() {
    SerialQueue* writer = nullptr;
    {
        std::lock_guard lock(mutex_);
        writer = writer_.get();
    }
    if (!writer) {
        return;
    }
    std::promise<void> done;
    writer->post([&done] { done.set_value(); });
    done.get_future().wait();
}

// The program never destroys its store; a test's store finishes its writes before it goes.
Defaults::~Defaults() {
    waitForWrites();
}

void Defaults::noteChange(std::string_view key) {
    if (file_ && !loaded_) {
        changed_.insert(std::string(key));
    }
}

// A failure is logged once, until a write succeeds again; the values stay in memory and the next
// change writes them all.
bool Defaults::writeAndReport(std::unique_lock<std::mutex>& lock) {
    const bool written = write(lock);
    if (written) {
        failureLogged_ = false;
    } else if (file_ && loaded_ && !refused_ && !failureLogged_) {
        failureLogged_ = true;
        log("Settings: can't write " + escapedForLog(file_->string()) + " (" +
            std::generic_category().message(writeError_) +
            "); changes are kept for this run and written at the next change");
    }
    return written;
}

bool Defaults::write(std::unique_lock<std::mutex>& lock) {
    if (!file_ || refused_) {
        return false;
    }
    const std::filesystem::path& file = *file_;
    if (!loaded_ && !load()) {
        if (!refusalLogged_) {
            refusalLogged_ = true;
            log("Settings: can't read " + escapedForLog(file.string()) + " (" +
                std::generic_category().message(readError_) +
                "); changes are kept for this run and not written over it");
        }
        return false;
    }
    const std::filesystem::path directory = file.parent_path();
    writeError_ = 0;
    if (!directory.empty() && !makePrivateDirectories(directory)) {
        writeError_ = errno;
        return false;
    }
    if (damaged_) {
        if (!setAside(file)) {
            writeError_ = errno;
            return false;
        }
        damaged_ = false;
    }
    // Text that is not UTF-8 is written with replacement characters rather than failing the write.
    const std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // The disk is waited for without the lock: reading and changing values go on meanwhile.
    const std::filesystem::path target = file;
    lock.unlock();
    const int error = replaceFile(target, text);
    lock.lock();
    writeError_ = error;
    return error == 0;
}

}  // namespace Pravio
