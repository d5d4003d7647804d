#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Pravio::WatchTesting {

// A child program for the watcher tests (a private X server, a session bus, a GTK window), with
// its standard input and output on pipes. Ended and reaped when this goes.
class WatchTestProcess {
public:
    // `environment` entries replace or add to this process's; an empty value removes the variable.
    WatchTestProcess(const std::vector<std::string>& argv,
                     const std::map<std::string, std::string>& environment = {});
    ~WatchTestProcess();
    WatchTestProcess(const WatchTestProcess&) = delete;
    WatchTestProcess& operator=(const WatchTestProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line of its output without the newline; none at its end or after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool writeLine(const std::string& line);

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
};

// An Xvfb of its own, so pointer moves and focus changes of other tests running at the same time
// can't reach ours; with openbox when `withWindowManager`.
class PrivateDisplay {
public:
    explicit PrivateDisplay(bool withWindowManager = false);
    // ":N", or empty when the server didn't start.
    const std::string& name() const { return name_; }

private:
    std::optional<WatchTestProcess> server_;
    std::optional<WatchTestProcess> windowManager_;
    std::string name_;
};

}  // namespace Pravio::WatchTesting
