/*
 * Runs helper programs with piped input and output, and builds a private X display from them. The
 * parent writes to the child's standard input and reads its standard output through a line buffer;
 * standard error stays shared. PrivateDisplay starts the server, learns its number from the first
 * output line and, if asked, starts a window manager there and waits until it has announced
 * itself. Its name is filled in last, so a test can tell from an empty name that some step failed.
 */
#include "support/x11/WatchTestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>

#include "host/x11/X11Connection.h"

extern char** environ;

namespace Pravio::WatchTesting {

using namespace std::chrono_literals;

WatchTestProcess::WatchTestProcess(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& environment) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Variables named in environment are left out here, and the loop below adds back those
        // with a value. With {"DISPLAY", ""}, the inherited DISPLAY=:0 is dropped and nothing
        // replaces it.
        if (!environment.contains(entry.substr(0, entry.find('=')))) {
            env.push_back(entry);
        }
    }
    for (const auto& [key, value] : environment) {
        if (!value.empty()) {
            env.push_back(key + "=" + value);
        }
    }
    std::vector<char*> envp;
    // envp points into the strings of env, so env must not change from here until the spawn. The
    // same holds for args and argp.
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which could otherwise hold its
    // own input open and never see its end. The copies made by dup2 as descriptors 0 and 1 don't
    // have the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (::posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The pipe ends are kept even if the spawn failed. With the child's ends closed, readLine then
    // meets the end of the output and returns none.
    input_ = in[1];
    output_ = out[0];
}

// Closing the input comes first, so a child that reads it can end by itself. After SIGTERM it has
// about 2 seconds (100 times 20 ms) before SIGKILL. The waitpid calls also reap it, so no zombie
// is left.
WatchTestProcess::~WatchTestProcess() {
    if (input_ >= 0) {
        ::close(input_);
    }
    if (output_ >= 0) {
        ::close(output_);
    }
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::optional<std::string> WatchTestProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered text is served before the clock or the pipe is looked at. If one read brings
        // "a\nb", this call returns "a" and "b" stays until its newline arrives.
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || output_ < 0) {
            return std::nullopt;
        }
        pollfd fd{output_, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char chunk[512];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool WatchTestProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 && ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

PrivateDisplay::PrivateDisplay(bool withWindowManager) {
    // With -displayfd 1 the server picks a free display number and prints it on standard output
    // once it is ready, so reading that line is also the wait for its start.
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                                             "-nolisten", "tcp"});
    const auto number = server_->readLine();
    if (!number || number->empty()) {
        return;
    }
    const std::string name = ":" + *number;
    if (withWindowManager) {
        // Declared after server_, so it is destroyed first and the window manager ends while its
        // display still exists.
        windowManager_.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                               std::map<std::string, std::string>{{"DISPLAY", name}});
        auto connection = X11::X11Connection::open(name.c_str());
        if (!connection) {
            return;
        }
        const xcb_atom_t check = connection->atom("_NET_SUPPORTING_WM_CHECK");
        bool ready = false;
        // The window manager sets this root property when it takes over. It gets 200 tries 25 ms
        // apart, about 5 seconds.
        for (int i = 0; i < 200 && !ready; ++i) {
            X11::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                connection->get(),
                xcb_get_property(connection->get(), 0, connection->root(), check, XCB_ATOM_WINDOW, 0, 1),
                nullptr));
            ready = reply && xcb_get_property_value_length(reply.get()) > 0;
            if (!ready) {
                std::this_thread::sleep_for(25ms);
            }
        }
        if (!ready) {
            return;
        }
    }
    name_ = name;
}

}  // namespace Pravio::WatchTesting
