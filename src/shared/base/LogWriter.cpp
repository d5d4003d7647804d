#include "shared/base/LogWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <utility>

#include "shared/base/ApplicationIdentifier.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/FileIO.h"
#include "shared/base/SerialQueue.h"

namespace Pravio {
namespace {

void openSystemLogOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A reader that went away must not end the program through a write to standard output.
        ::signal(SIGPIPE, SIG_IGN);
        static const std::string ident(applicationIdentifier);
        ::openlog(ident.c_str(), LOG_PID, LOG_USER);
    });
}

}  // namespace

// Touched only on the writer's queue.
struct LogWriter::State {
    bool opened = false;
    int fd = -1;
    // The file's folder, kept while files are moved aside in it.
    int directory = -1;
    std::uintmax_t size = 0;

    ~State() {
        if (fd >= 0) {
            ::close(fd);
        }
        if (directory >= 0) {
            ::close(directory);
        }
    }
};

// Lines handed over by write and not yet taken by the queue, shared under the lock.
struct LogWriter::Pending {
    std::mutex mutex;
    std::condition_variable written;
    std::deque<std::string> lines;
    std::size_t bytes = 0;
    std::uint64_t dropped = 0;
    bool draining = false;
    // Lines handed over so far, and lines written or dropped so far.
    std::uint64_t handed = 0;
    std::uint64_t done = 0;
};

LogWriter::LogWriter(Options options)
    : options_(std::move(options)),
      state_(std::make_unique<State>()),
      pending_(std::make_unique<Pending>()),
      queue_(std::make_unique<SerialQueue>("pravio.log")) {
    openSystemLogOnce();
}

LogWriter::~LogWriter() = default;

std::string logTimestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    return text;
}

void LogWriter::write(std::string_view text) {
    const std::string tagged = options_.category + ": " + std::string(text);
    ::syslog(LOG_INFO, "%s", tagged.c_str());

    std::string line = logTimestamp();
    line += ' ';
    line += text;
    line += '\n';
    Pending& pending = *pending_;
    std::lock_guard lock(pending.mutex);
    pending.bytes += line.size();
    pending.lines.push_back(std::move(line));
    ++pending.handed;
    while (pending.bytes > options_.queueLimit && pending.lines.size() > 1) {
        pending.bytes -= pending.lines.front().size();
        pending.lines.pop_front();
        ++pending.dropped;
    }
    if (!pending.draining) {
        pending.draining = true;
        queue_->post([this] { drain(); });
    }
}

// On the queue: writes what is waiting, batch by batch, until nothing is left.
void LogWriter::drain() {
    Pending& pending = *pending_;
    for (;;) {
        std::deque<std::string> lines;
        std::uint64_t dropped = 0;
        std::uint64_t upTo = 0;
        {
            std::lock_guard lock(pending.mutex);
            if (pending.lines.empty()) {
                pending.draining = false;
                return;
            }
            lines.swap(pending.lines);
            pending.bytes = 0;
            dropped = std::exchange(pending.dropped, 0);
            upTo = pending.handed;
        }
        if (dropped > 0) {
            output(logTimestamp() + " " + std::to_string(dropped) + " lines dropped\n");
        }
        for (const std::string& line : lines) {
            output(line);
        }
        std::lock_guard lock(pending.mutex);
        pending.done = upTo;
        pending.written.notify_all();
    }
}

void LogWriter::output(const std::string& line) {
    State& state = *state_;
    if (!state.opened) {
        state.opened = true;
        openFile();
    } else if (options_.rule == SizeRule::restartWhenPassed && state.fd >= 0) {
        struct stat info {};
        if (::fstat(state.fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > options_.limit) {
            (void)::ftruncate(state.fd, 0);
        }
    } else if (options_.rule == SizeRule::rotateWhenPassed && state.fd >= 0 && state.size > 0 &&
               state.size + line.size() > options_.limit) {
        rotate();
    }
    if (options_.toStandardOutput) {
        (void)writeAll(STDOUT_FILENO, asBytes(line));  // output errors are ignored
    }
    if (state.fd >= 0 && writeAll(state.fd, asBytes(line))) {
        state.size += line.size();
    }
}

// The full file becomes "<name>.1" in the same folder and a new one takes its place; should that
// fail, lines go on into the file as it is.
void LogWriter::rotate() {
    State& state = *state_;
    if (state.directory < 0) {
        return;
    }
    const std::string name = options_.file->filename().string();
    const std::string aside = name + ".1";
    if (::renameat(state.directory, name.c_str(), state.directory, aside.c_str()) != 0) {
        return;
    }
    const int fd = ::openat(
        state.directory, name.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        return;
    }
    ::close(state.fd);
    state.fd = fd;
    state.size = 0;
}

// Once per run, at the first line. The folder is made private when missing and must not be
// writable by others when it exists, or anyone could plant a link or file there; the file itself
// is opened without following a link.
void LogWriter::openFile() {
    if (!options_.file) {
        return;
    }
    const std::filesystem::path& file = *options_.file;
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    if (!makePrivateDirectories(folder)) {
        return;
    }
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(directory, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        ::close(directory);
        return;
    }
    const std::string name = file.filename().string();
    int fd = ::openat(directory, name.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0 && static_cast<std::uintmax_t>(info.st_size) > options_.limit) {
        // Over the limit at the start of a run: this run's file starts afresh.
        ::close(fd);
        ::unlinkat(directory, name.c_str(), 0);
        fd = ::openat(directory, name.c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    }
    if (fd >= 0 && ::fstat(fd, &info) == 0) {
        state_->size = static_cast<std::uintmax_t>(info.st_size);
    }
    if (options_.rule == SizeRule::rotateWhenPassed && fd >= 0) {
        state_->directory = directory;
    } else {
        ::close(directory);
    }
    state_->fd = fd;
}

bool LogWriter::flush() {
    PRAVIO_BLOCKING_CALL("waiting for the log's output");
    Pending& pending = *pending_;
    std::unique_lock lock(pending.mutex);
    const std::uint64_t target = pending.handed;
    return pending.written.wait_for(lock, options_.flushDeadline, [&] { return pending.done >= target; });
}

}  // namespace Pravio
