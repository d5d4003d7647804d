#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Pravio {

class SerialQueue;

// Writes finished lines to syslog and, stamped "HH:mm:ss.SSS", to standard output and a file, on a
// serial queue of its own so callers never wait for output.
class LogWriter {
public:
    enum class SizeRule {
        deleteAtStart,      // a file over the limit is replaced at the first write of a run
        restartWhenPassed,  // the file starts afresh whenever it passes the limit
    };

    struct Options {
        std::string category;                       // syslog tag after the application's identifier
        std::optional<std::filesystem::path> file;  // none: standard output and syslog only
        std::uintmax_t limit = 0;
        SizeRule rule = SizeRule::deleteAtStart;
        bool toStandardOutput = true;
    };

    explicit LogWriter(Options options);
    ~LogWriter();

    // Any thread; never fails and never blocks on output.
    void write(std::string_view text);
    // Waits until every line written so far has reached its outputs.
    void flush();

private:
    struct State;
    Options options_;
    std::unique_ptr<State> state_;
    std::unique_ptr<SerialQueue> queue_;
};

// The local time as "HH:mm:ss.SSS".
std::string logTimestamp();

}  // namespace Pravio
