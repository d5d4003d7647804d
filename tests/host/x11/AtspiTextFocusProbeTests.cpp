#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/control/TextFocusWatch.h"
#include "host/x11/AtspiTextFocusProbe.h"
#include "shared/base/Log.h"
#include "support/ManualExecutor.h"
#include "support/TestData.h"
#include "support/x11/WatchTestProcess.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path dataDir() {
    return Testing::testDataDirectory();
}

// Asks until the answer is `wanted` or a few seconds pass; accessibility events arrive late.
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

TEST(AtspiTextFocusProbe, AnEntryTakesTextAndAButtonDoesNot) {
    WatchTesting::PrivateDisplay display(true);
    ASSERT_FALSE(display.name().empty()) << "Xvfb with openbox didn't start";
    // The bus starts the accessibility bus on demand with its own environment: on the private
    // display, or that bus would take over the shared display's and end with this test.
    WatchTesting::WatchTestProcess bus(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address"},
        {{"DISPLAY", display.name()}});
    const auto address = bus.readLine();
    ASSERT_TRUE(address && !address->empty()) << "no session bus";
    // This process and the window share a session bus, and through it the accessibility bus.
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    auto window = std::make_unique<WatchTesting::WatchTestProcess>(
        std::vector<std::string>{"/usr/bin/python3", (dataDir() / "textfocus/entry_window.py").string()},
        std::map<std::string, std::string>{{"DISPLAY", display.name()},
                                           {"DBUS_SESSION_BUS_ADDRESS", *address},
                                           {"AT_SPI_BUS_ADDRESS", ""},
                                           {"NO_AT_BRIDGE", ""}});
    ASSERT_EQ(window->readLine(20s), "ready");

    AtspiTextFocusProbe probe;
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
    flushLog();
    const std::string logged = readAll(state / "pravio/Pravio.log");
    fs::remove_all(state);
    const std::string line = "Text focus: no accessibility bus, so text focus reads false";
    ASSERT_NE(logged.find(line), std::string::npos) << logged;
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;
}

}  // namespace
}  // namespace Pravio
