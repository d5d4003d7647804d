#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/catalog/RunningPrograms.h"
#include "support/ScopedVariable.h"
#include "support/ScratchDirectory.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of sleep under its own name, run with the given DISPLAY, killed when the test ends.
class Sleeper {
public:
    Sleeper(const fs::path& program, const std::optional<std::string>& display, bool ownSession) {
        std::string path = program.string();
        std::string seconds = "30";
        char* argv[] = {path.data(), seconds.data(), nullptr};
        std::vector<std::string> variables{"PATH=/usr/bin:/bin"};
        if (display) {
            variables.push_back("DISPLAY=" + *display);
        }
        std::vector<char*> envp;
        for (auto& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        if (ownSession) {
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        }
        started_ = ::posix_spawn(&pid_, path.c_str(), nullptr, &attributes, argv, envp.data()) == 0;
        ::posix_spawnattr_destroy(&attributes);
        // Until it has exec'd, /proc shows the test's own executable for it; the new program's
        // environment shows a moment after its executable does.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        const fs::path proc = fs::path("/proc") / std::to_string(pid_);
        const auto execd = [&] {
            std::error_code error;
            if (fs::read_symlink(proc / "exe", error) != program) {
                return false;
            }
            std::ifstream environment(proc / "environ", std::ios::binary);
            std::string first;
            return std::getline(environment, first, '\0') && first == variables.front();
        };
        while (started_ && !execd()) {
            if (std::chrono::steady_clock::now() > deadline) {
                started_ = false;
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    ~Sleeper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    bool started() const { return started_; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
};

TEST(RunningPrograms, OnlyProcessesOfThisDisplayCount) {
    struct Case {
        const char* name;
        std::optional<std::string> display;
        bool ownSession;
        bool counts;
    };
    // A terminal starts every shell in a session of its own, so the session alone doesn't say
    // whether a program runs on this desktop; the display it was started on does.
    const std::vector<Case> cases{
        {"same-display", ":47", false, true},
        {"same-display-other-screen", ":47.1", false, true},
        {"same-display-own-session", ":47", true, true},
        {"other-display-own-session", ":48", true, false},
        {"other-display", "other-host:47", false, false},
        {"no-display", std::nullopt, false, false},
    };
    Testing::ScopedVariable display("DISPLAY", ":47.0");
    Testing::ScratchDirectory dir;
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const fs::path program = dir.path() / (std::string("pravio-fixture-") + item.name);
        fs::copy_file("/bin/sleep", program);
        Sleeper sleeper(program, item.display, item.ownSession);
        ASSERT_TRUE(sleeper.started());
        EXPECT_EQ(runningPrograms().contains(program), item.counts);
    }
}

}  // namespace
}  // namespace Pravio
