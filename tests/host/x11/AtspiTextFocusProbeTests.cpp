#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/control/TextFocusWatch.h"
#include "host/x11/AtspiTextFocusProbe.h"
#include "shared/base/HangWatch.h"
#include "shared/base/Log.h"
#include "support/ManualExecutor.h"
#include "support/ScratchDirectory.h"
#include "support/TestData.h"
#include "support/x11/WatchTestProcess.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path dataDir() {
    return Testing::testDataDirectory();
}

// Reads until the answer is `wanted` or a few seconds pass; accessibility events arrive late.
bool eventually(AtspiTextFocusProbe& probe, bool wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    while (probe.isEditingText() != wanted) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A private display with a window manager and a session bus of its own, which starts the
// accessibility bus on demand; this process's environment points at both.
struct AccessibleDesktop {
    AccessibleDesktop()
        : display(true),
          // The bus starts the accessibility bus with its own environment: on the private display,
          // or that bus would take over the shared display's and end with this test.
          bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"},
              {{"DISPLAY", display.name()}}),
          address(bus.readLine()) {
        if (ready()) {
            // This process and the windows share a session bus, and through it the accessibility bus.
            ::setenv("DISPLAY", display.name().c_str(), 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
            ::unsetenv("AT_SPI_BUS_ADDRESS");
        }
    }
    bool ready() const { return !display.name().empty() && address && !address->empty(); }

    // The GTK window with an entry and a button; it reads "entry" or "button" and moves the focus
    // there, and has it once "ready" is read.
    std::unique_ptr<WatchTesting::WatchTestProcess> entryWindow() const {
        auto window = std::make_unique<WatchTesting::WatchTestProcess>(
            std::vector<std::string>{"/usr/bin/python3", (dataDir() / "textfocus/entry_window.py").string()},
            std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                               {"DBUS_SESSION_BUS_ADDRESS", *address},
                                               {"AT_SPI_BUS_ADDRESS", ""},
                                               {"NO_AT_BRIDGE", ""}});
        return window->readLine(20s) == "ready" ? std::move(window) : nullptr;
    }

    WatchTesting::PrivateDisplay display;
    WatchTesting::WatchTestProcess bus;
    std::optional<std::string> address;
};

TEST(AtspiTextFocusProbe, AnEntryTakesTextAndAButtonDoesNot) {
    AccessibleDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << "Xvfb with openbox or the session bus didn't start";
    auto window = desktop.entryWindow();
    ASSERT_TRUE(window);

    AtspiTextFocusProbe probe;
    probe.follow([] {});
    struct Step {
        const char* focus;
        bool editing;
    };
    for (const Step step : {Step{"entry", true}, Step{"button", false}, Step{"entry", true}}) {
        ASSERT_TRUE(window->writeLine(step.focus));
        ASSERT_EQ(window->readLine(), step.focus);
        EXPECT_TRUE(eventually(probe, step.editing)) << "focus on the " << step.focus;
    }
    window.reset();
    EXPECT_TRUE(eventually(probe, false)) << "the window with the focused entry went away";
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AtspiTextFocusProbe, WithoutAnAccessibilityBusReadsFalseAndSaysSoOnce) {
    const fs::path state = fs::temp_directory_path() / ("pravio-focus-" + std::to_string(::getpid()));
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    // Nothing to find the bus through: no session bus, no X root window property.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pravio-bus", 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("DISPLAY");

    Testing::ManualExecutor main;
    auto probe = std::make_shared<AtspiTextFocusProbe>();
    auto watch = TextFocusWatch::make(main, probe);
    int changes = 0;
    watch->onChange = [&](bool) { ++changes; };
    watch->start();
    main.advance(1s);
    EXPECT_FALSE(watch->editing());
    EXPECT_EQ(changes, 0);
    // The probe asks on a thread of its own, and says so from there.
    const std::string line = "Text focus: no accessibility bus, so text focus reads false";
    std::string logged;
    for (const auto end = std::chrono::steady_clock::now() + 20s;
         logged.find(line) == std::string::npos && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        main.advance(TextFocusWatch::interval);
        flushLog();
        logged = readAll(state / "pravio/Pravio.log");
    }
    EXPECT_FALSE(watch->editing());
    EXPECT_EQ(changes, 0);
    fs::remove_all(state);
    ASSERT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;
}

// With accessibility on, an application on the desktop that no longer answers (stopped here) holds
// neither the host's main queue, watched as a test run watches it, nor the answer: the focus in
// another application's entry still reads as text.
TEST(TextFocusAccessibility, AHungApplicationHoldsNeitherTheMainQueueNorTheAnswer) {
    AccessibleDesktop desktop;
    ASSERT_TRUE(desktop.ready()) << "Xvfb with openbox or the session bus didn't start";
    // First on the desktop's list, so a walk of the desktop meets it first.
    auto hung = desktop.entryWindow();
    ASSERT_TRUE(hung);
    ASSERT_EQ(::kill(hung->pid(), SIGSTOP), 0);
    auto window = desktop.entryWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->writeLine("entry"));
    ASSERT_EQ(window->readLine(), "entry");

    Testing::ScratchDirectory hangs;
    bool editing = false;
    {
        HangWatch hangWatch({"the text-focus test", HangWatch::Kind::turns, hangs.path(), 100ms});
        Testing::ManualExecutor main;
        auto watch = TextFocusWatch::make(main, std::make_shared<AtspiTextFocusProbe>());
        {
            const HangWatch::Turn turn("the stream that wants text focus");
            watch->start();
        }
        for (const auto end = std::chrono::steady_clock::now() + 30s;
             !watch->editing() && std::chrono::steady_clock::now() < end;) {
            main.advance(TextFocusWatch::interval);
            std::this_thread::sleep_for(20ms);
        }
        editing = watch->editing();
        watch->stop();
    }
    ::kill(hung->pid(), SIGCONT);
    EXPECT_TRUE(editing) << "the entry's focus never read as text";
    for (const auto& entry : fs::directory_iterator(hangs.path())) {
        if (entry.path().filename().string().rfind("hang-", 0) == 0) {
            ADD_FAILURE() << readAll(entry.path());
        }
    }
}

}  // namespace
}  // namespace Pravio
