#include "shared/base/LogWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <mutex>

#include "shared/base/FileIO.h"
#include "shared/base/SerialQueue.h"
#include "shared/wire/Protocol.h"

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

struct LogWriter::State {
    bool opened = false;
    int fd = -1;

    ~State() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

LogWriter::LogWriter(Options options)
    : options_(std::move(options)),
      state_(std::make_unique<State>()),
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
    queue_->post([this, line = std::move(line)] {
        State& state = *state_;
        std::error_code ignored;
        if (!state.opened) {
            state.opened = true;
            if (options_.file) {
                const std::filesystem::path& file = *options_.file;
                std::filesystem::create_directories(file.parent_path(), ignored);
                const auto size = std::filesystem::file_size(file, ignored);
                if (!ignored && size > options_.limit) {
                    std::filesystem::remove(file, ignored);
                }
                state.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            }
        } else if (options_.rule == SizeRule::restartWhenPassed && state.fd >= 0) {
            struct stat info {};
            if (::fstat(state.fd, &info) == 0 && static_cast<std::uintmax_t>(info.st_size) > options_.limit) {
                (void)::ftruncate(state.fd, 0);
            }
        }
        if (options_.toStandardOutput) {
            (void)writeAll(STDOUT_FILENO, asBytes(line));  // output errors are ignored
        }
        if (state.fd >= 0) {
            (void)writeAll(state.fd, asBytes(line));
        }
    });
}

void LogWriter::flush() {
    std::promise<void> done;
    auto finished = done.get_future();
    queue_->post([&done] { done.set_value(); });
    finished.wait();
}

}  // namespace Pravio
