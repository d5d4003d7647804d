/*
 * Spawns a command-line program with pipes on its standard streams and lets a test write to it,
 * wait for text and collect its exit status. A background thread reads the output pipe, appends to
 * one text under the mutex and wakes waiters through the condition variable. The stored exit
 * status marks the child as reaped. Waiting for exit therefore has two stages: reaping the child,
 * then seeing the reader reach the end of the pipe.
 */
#include "support/ToolProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace Pravio::Testing {

ToolProcess::ToolProcess(std::vector<std::string> arguments) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these descriptors out of the child. If it inherited in[1], it would not
    // see end of input after closeInput(). The dup2 copies on 0, 1 and 2 lack the flag and
    // survive.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Failure comes back as the return value. An out[1] left open here would keep gather() from
    // seeing the end.
    const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (failed != 0) {
        ::close(input_);
        ::close(output_);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    // A peer that quits early must not kill the test with SIGPIPE on our next write.
    signal(SIGPIPE, SIG_IGN);
    reader_ = std::thread([this] { gather(); });
}

ToolProcess::~ToolProcess() {
    // Killing first closes the child's end of the pipe, so gather() can finish and join() return;
    // output_ must stay open until then.
    kill();
    closeInput();
    reader_.join();
    ::close(output_);
}

void ToolProcess::gather() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Locked only after read() returns, so a silent program does not block output().
        std::lock_guard lock(mutex_);
        if (got <= 0) {
            outputEnded_ = true;
            changed_.notify_all();
            return;
        }
        text_.append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
    }
}

void ToolProcess::write(std::string_view text) {
    if (input_ >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(input_, text.data(), text.size());
    }
}

void ToolProcess::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

bool ToolProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The end of output also ends the wait; the second search tells a match from a program that
    // quit without one.
    return changed_.wait_for(lock, timeout, [&] {
        return text_.find(text) != std::string::npos || outputEnded_;
    }) && text_.find(text) != std::string::npos;
}

std::string ToolProcess::output() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void ToolProcess::kill() {
    // A reaped pid may be reused, so it must not be signalled.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        waitForExit(std::chrono::seconds(5));
    }
}

void ToolProcess::terminate() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGTERM);
    }
}

std::optional<int> ToolProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= until) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status_) {
        // What it wrote before exiting may still be in the pipe: the output is complete only once
        // the reader has seen its end, which a later call waits for too.
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, until, [&] { return outputEnded_; });
    }
    return status_;
}

std::size_t descriptorsOf(pid_t pid) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace Pravio::Testing
