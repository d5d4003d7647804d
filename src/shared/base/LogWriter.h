#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Pravio {

class SerialQueue;

// Writes finished lines to syslog and, stamped "HH:mm:ss.SSS", to standard output and a file, on a
// serial queue of its own so callers never wait for output. The file is never reached through a
// symbolic link, and not at all in a folder that others can write. When output stalls (a stopped
// terminal, a pipe nobody reads) the lines waiting are bounded: the oldest are dropped and one line
// "<N> lines dropped" takes their place.
class LogWriter {
public:
    enum class SizeRule {
        deleteAtStart,      // a file over the limit is replaced at the first write of a run
        restartWhenPassed,  // the file starts afresh whenever it passes the limit
        // As deleteAtStart, and while running a line that would take the file past the limit first
        // moves it aside to "<name>.1" (replacing the one before), so the file never outgrows it.
        rotateWhenPassed,
    };

    struct Options {
        std::string category;                       // syslog tag after the application's identifier
        std::optional<std::filesystem::path> file;  // none: standard output and syslog only
        std::uintmax_t limit = 0;
        SizeRule rule = SizeRule::deleteAtStart;
        bool toStandardOutput = true;
        // Bytes of lines that may wait for output before the oldest are dropped.
        std::size_t queueLimit = 1 << 20;
        std::chrono::milliseconds flushDeadline{2000};
    };

    explicit LogWriter(Options options);
    ~LogWriter();

    // Any thread; never fails and never blocks on output.
    void write(std::string_view text);
    // Waits until every line written so far has reached its outputs, or the deadline of the options
    // has passed (false).
    bool flush();

private:
    struct State;
    struct Pending;
    void drain();
    void output(const std::string& line);
    void openFile();
    void rotate();
    Options options_;
    std::unique_ptr<State> state_;
    std::unique_ptr<Pending> pending_;
    std::unique_ptr<SerialQueue> queue_;
};

// The local time as "HH:mm:ss.SSS".
std::string logTimestamp();

}  // namespace Pravio
