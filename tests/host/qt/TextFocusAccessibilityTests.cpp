// The text-focus watch in a process whose own windows are on the accessibility bus, as the
// program's are: its main queue is the Qt event loop, and a question to our own application could
// only be answered there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "host/control/TextFocusWatch.h"
#include "host/x11/AtspiTextFocusProbe.h"
#include "shared/base/HangWatch.h"
#include "shared/ui/QtMainQueue.h"
#include "shared/ui/WatchedApplication.h"
#include "support/ScratchDirectory.h"
#include "support/TestData.h"
#include "support/ToolProcess.h"
#include "support/x11/WatchTestProcess.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Widgets need an application of their own kind; ctest runs each case in a process of its own.
QApplication* application() {
    if (QCoreApplication::instance()) {
        return qobject_cast<QApplication*>(QCoreApplication::instance());
    }
    static int argc = 1;
    static char name[] = "pravio_host_qt_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return new WatchedApplication(argc, argv);
}

template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds limit = 30s) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TextFocusAccessibility, TheProgramsOwnWindowsNeverHoldItsMainQueue) {
    if (!application()) {
        GTEST_SKIP() << "another suite of this program made its application without widgets";
    }
    // Our own window with a field, on the bus first, so a walk of the desktop meets it first.
    QWidget window;
    window.setWindowTitle("Our own window");
    auto* field = new QLineEdit("ours");
    field->setAccessibleName("Name field");
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    // A screen reader finds it and reads its text, which our main thread answers.
    Testing::ToolProcess reader({"/usr/bin/python3",
                                 (Testing::testDataDirectory().parent_path() / "support/atspi.py").string(),
                                 "text", "pravio_host_qt_tests", "Name field"});
    std::optional<int> read;
    ASSERT_TRUE(pumpUntil([&] { return (read = reader.waitForExit(1ms)).has_value(); }));
    reader.waitForExit(5s);
    ASSERT_EQ(read, 0) << reader.output();
    ASSERT_NE(reader.output().find("ours"), std::string::npos) << reader.output();

    // Another application's entry has the focus.
    WatchTesting::WatchTestProcess other(
        {"/usr/bin/python3", (Testing::testDataDirectory() / "textfocus/entry_window.py").string()},
        {{"AT_SPI_BUS_ADDRESS", ""}, {"NO_AT_BRIDGE", ""}});
    ASSERT_EQ(other.readLine(20s), "ready");
    ASSERT_TRUE(other.writeLine("entry"));
    ASSERT_EQ(other.readLine(), "entry");

    Testing::ScratchDirectory hangs;
    bool editing = false;
    {
        HangWatch hangWatch({"the text-focus test", HangWatch::Kind::turns, hangs.path(), 100ms});
        QtMainQueue main;
        auto watch = TextFocusWatch::make(main, std::make_shared<AtspiTextFocusProbe>());
        {
            const HangWatch::Turn turn("the stream that wants text focus");
            watch->start();
        }
        editing = pumpUntil([&] { return watch->editing(); });
        watch->stop();
    }
    EXPECT_TRUE(editing) << "the other application's entry never read as text";
    for (const auto& entry : fs::directory_iterator(hangs.path())) {
        if (entry.path().filename().string().rfind("hang-", 0) == 0) {
            ADD_FAILURE() << readAll(entry.path());
        }
    }
}

}  // namespace
}  // namespace Pravio
