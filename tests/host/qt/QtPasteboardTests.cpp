#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "host/qt/QtPasteboard.h"
#include "shared/messages/Clipboard.h"
#include "support/ToolProcess.h"
#include "support/host/HostUnderTest.h"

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
        // Exited, and all it wrote read.
        paste.waitForExit(5s);
        return paste.output();
    }

    static std::shared_ptr<ToolProcess> xclipCopy(const std::string& selection, const std::string& text) {
        // -quiet keeps xclip in the foreground, so the test ends it rather than a stray daemon.
        auto copy = std::make_shared<ToolProcess>(
            std::vector<std::string>{"xclip", "-quiet", "-selection", selection, "-i"});
        copy->write(text);
        copy->closeInput();
        copies.push_back(copy);
        return copy;
    }

    // An xclip killed while it owns a selection changes that selection's owner as it goes, and Qt
    // hears of it whenever the X server gets round to it: in the next case, as another program's
    // copy. So each case ends by taking both selections itself; each xclip, no longer the owner,
    // then ends on its own, which changes nothing.
    void TearDown() override {
        auto* clipboard = QGuiApplication::clipboard();
        clipboard->setText("the end of a case", QClipboard::Clipboard);
        clipboard->setText("the end of a case", QClipboard::Selection);
        for (const auto& copy : copies) {
            EXPECT_TRUE(pumpUntil([&] { return copy->waitForExit(1ms).has_value(); }, 20s))
                << "an xclip still owns a selection";
        }
        copies.clear();
    }

    inline static QGuiApplication* application = nullptr;
    inline static std::vector<std::shared_ptr<ToolProcess>> copies;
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
    // No late change signal for our own text: another program's copy, which the server reports only
    // after anything our own text still brings, counts as the one change since.
    auto later = xclipCopy("clipboard", "a later copy");
    ASSERT_TRUE(
        pumpUntil([&] { return pasteboard.changeCount() > after && pasteboard.text() == "a later copy"; }));
    EXPECT_EQ(pasteboard.changeCount(), after + 1);
}

// The main queue on Qt's event loop, as in the program: work posted from any thread runs on the
// thread of the application object, in order.
class QtMainQueue final : public Executor {
public:
    void post(Task task) override {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    }
    CancelHandle postAfter(Clock::duration delay, Task task) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
        post([cancelled, ms, task = std::move(task)]() mutable {
            QTimer::singleShot(static_cast<int>(ms), QCoreApplication::instance(),
                               [cancelled, task = std::move(task)] {
                                   if (!cancelled->load()) {
                                       task();
                                   }
                               });
        });
        return CancelHandle(cancelled, {});
    }
    Clock::time_point now() const override { return Clock::now(); }
    bool isCurrent() const override {
        return QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

TEST_F(QtPasteboardOnX, ClipboardTravelsBetweenTheDesktopAndPairedClientsBothWays) {
    auto pasteboard = std::make_shared<QtPasteboard>();
    // What was on the clipboard before anyone paired stays on the host.
    auto before = xclipCopy("clipboard", "there at launch");
    ASSERT_TRUE(pumpUntil([&] { return pasteboard->text() == "there at launch"; }));
    const auto pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
    Testing::HostUnderTest host({.kind = Testing::HostUnderTest::Kind::synthetic,
                                 .pasteboard = pasteboard,
                                 .main = std::make_shared<QtMainQueue>(),
                                 .whileWaiting = pump});
    auto first = host.pairedClient({.name = "First"});
    auto second = host.pairedClient({.name = "Second"});
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->waitFor(MessageType::clipboard, 0, 1500ms));

    // A copy on the desktop reaches both.
    auto copy = xclipCopy("clipboard", "copied on the desktop ✓");
    for (auto* client : {first.get(), second.get()}) {
        const auto text = client->waitForJSON<Clipboard>(MessageType::clipboard);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text, "copied on the desktop ✓");
    }

    // A client's text lands on the desktop's clipboard and reaches the other client only.
    first->sendJSON(MessageType::clipboard, 0, Clipboard{"from the first client"});
    const auto passed = second->waitForJSON<Clipboard>(MessageType::clipboard);
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->text, "from the first client");
    EXPECT_EQ(xclipPaste(), "from the first client");
    EXPECT_FALSE(first->waitFor(MessageType::clipboard, 0, 1500ms)) << "sent back to where it came from";
    EXPECT_FALSE(second->waitFor(MessageType::clipboard, 0, 100ms)) << "sent twice";
}

TEST_F(QtPasteboardOnX, HighlightedTextInThePrimarySelectionIsNotTheClipboard) {
    QtPasteboard pasteboard;
    pasteboard.setText("kept");
    const auto before = pasteboard.changeCount();
    auto copy = xclipCopy("primary", "only highlighted");
    // Once the highlighted text reads back, xclip owns the primary selection; a clipboard copy after
    // that reaches us after the primary's change, and is the one change counted.
    ASSERT_TRUE(pumpUntil(
        [] { return QGuiApplication::clipboard()->text(QClipboard::Selection) == "only highlighted"; }));
    auto later = xclipCopy("clipboard", "a later copy");
    ASSERT_TRUE(
        pumpUntil([&] { return pasteboard.changeCount() > before && pasteboard.text() == "a later copy"; }));
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
}

}  // namespace
}  // namespace Pravio
