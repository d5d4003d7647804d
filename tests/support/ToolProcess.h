#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Pravio::Testing {

// A command-line program run by a test (a TLS tool as a foreign peer): its standard input is a
// pipe the test writes to, its standard output and error are gathered into one text. Destruction
// kills it, so no test leaves one running.
class ToolProcess {
public:
    // arguments[0] is looked up on PATH.
    explicit ToolProcess(std::vector<std::string> arguments);
    ~ToolProcess();

    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    void write(std::string_view text);
    void closeInput();
    // True once text has appeared in the output, false when timeout passes first.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout);
    std::string output() const;
    pid_t pid() const { return pid_; }
    // Ends the program at once (SIGKILL), as a crash or pulled cable would.
    void kill();
    // Asks the program to quit (SIGTERM), as a user's Ctrl-C or a shutdown would.
    void terminate();
    // The exit status, or none when it is still running after timeout. Once it has exited, output()
    // holds everything it wrote (waiting, within timeout, for the pipe to drain).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    void gather();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    bool outputEnded_ = false;
    std::thread reader_;
};

// The descriptors a process holds now.
std::size_t descriptorsOf(pid_t pid);

}  // namespace Pravio::Testing
