#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "host/qt/QtPasteboard.h"
#include "support/ToolProcess.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::ToolProcess;

// The X server of the test environment, through Qt's own platform plugin.
class QtPasteboardOnX : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "pravio_host_qt_tests";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "xcb");
        application = new QGuiApplication(argc, argv);
    }

    // Runs Qt's events (so the clipboard answers other programs) until `done` or the limit.
    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (done()) {
                return true;
            }
        }
        return done();
    }

    // What another program pastes, read while our side keeps answering.
    static std::string xclipPaste() {
        ToolProcess paste({"xclip", "-selection", "clipboard", "-o"});
        std::optional<int> status;
        pumpUntil([&] { return (status = paste.waitForExit(1ms)).has_value(); });
        EXPECT_EQ(status, 0);
        return paste.output();
    }

    static std::unique_ptr<ToolProcess> xclipCopy(const std::string& selection, const std::string& text) {
        // -quiet keeps xclip in the foreground, so the test ends it rather than a stray daemon.
        auto copy = std::make_unique<ToolProcess>(
            std::vector<std::string>{"xclip", "-quiet", "-selection", selection, "-i"});
        copy->write(text);
        copy->closeInput();
        return copy;
    }

    inline static QGuiApplication* application = nullptr;
};

TEST_F(QtPasteboardOnX, AnotherProgramsCopyRaisesTheCountAndReadsBack) {
    QtPasteboard pasteboard;
    const auto before = pasteboard.changeCount();
    const std::string text = "from xclip: grüße ✓";
    auto copy = xclipCopy("clipboard", text);
    ASSERT_TRUE(pumpUntil([&] { return pasteboard.changeCount() > before; }));
    EXPECT_EQ(pasteboard.text(), text);
}

TEST_F(QtPasteboardOnX, OurTextReachesAnotherProgramAndCountsOnceAsOurs) {
    QtPasteboard pasteboard;
    const auto before = pasteboard.changeCount();
    const std::string text = "from the host: π ≈ 3.14159\nsecond line";
    pasteboard.setText(text);
    const auto after = pasteboard.changeCount();
    EXPECT_GT(after, before);
    EXPECT_EQ(xclipPaste(), text);
    EXPECT_EQ(pasteboard.text(), text);
    // No late change signal for our own text: a poll afterwards must not see it as new.
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(pasteboard.changeCount(), after);
}

TEST_F(QtPasteboardOnX, HighlightedTextInThePrimarySelectionIsNotTheClipboard) {
    QtPasteboard pasteboard;
    pasteboard.setText("kept");
    const auto before = pasteboard.changeCount();
    auto copy = xclipCopy("primary", "only highlighted");
    pumpUntil([] { return false; }, 500ms);
    EXPECT_EQ(pasteboard.changeCount(), before);
    EXPECT_EQ(pasteboard.text(), "kept");
}

}  // namespace
}  // namespace Pravio
