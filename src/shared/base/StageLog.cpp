/*
 * Turns each record into one text line on a descriptor that the first call of either function
 * settles for the whole process; a negative one means logging is off.
 */
#include "shared/base/StageLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace Pravio::StageLog {
namespace {

// Opened once, on first use, and never closed: records may come from any thread until exit.
int logFile() {
    static const int file = [] {
        const char* path = std::getenv("PRAVIO_STAGE_LOG");
        if (!path || !*path) {
            return -1;
        }
        // A failed open also gives -1, so it silently turns logging off and isn't tried again.
        return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }();
    return file;
}

std::int64_t nanoseconds(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

bool enabled() {
    return logFile() >= 0;
}

void record(const char* stage, Clock::time_point start, Clock::time_point end, std::uint64_t tag) {
    const int file = logFile();
    if (file < 0) {
        return;
    }
    char line[160];
    const int length = std::snprintf(
        line, sizeof line, "%s %lld %lld %llu\n", stage, static_cast<long long>(nanoseconds(start)),
        static_cast<long long>(nanoseconds(end)), static_cast<unsigned long long>(tag));
    // snprintf returns the length the whole line needs, so one of 159 characters is written and
    // one of 160, cut short in the buffer, is dropped.
    if (length > 0 && length < static_cast<int>(sizeof line)) {
        [[maybe_unused]] const auto written = ::write(file, line, static_cast<std::size_t>(length));
    }
}

}  // namespace Pravio::StageLog
