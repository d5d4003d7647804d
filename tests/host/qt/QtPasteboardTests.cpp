#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/qt/QtPasteboard.h"
#include "host/x11/X11ClipboardReader.h"
#include "shared/messages/Clipboard.h"
#include "support/ToolProcess.h"
#include "support/host/HostUnderTest.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::ToolProcess;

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

// A program that holds the clipboard and answers a request only when the test says so: one that is
// busy, or hung. Its answers go whole or, as ICCCM lets an owner send a long text, in pieces.
class ClipboardOwner {
public:
    ClipboardOwner() : x_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        window_ = xcb_generate_id(x_);
        xcb_create_window(x_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard_ = atom("CLIPBOARD");
        utf8_ = atom("UTF8_STRING");
        incr_ = atom("INCR");
        xcb_set_selection_owner(x_, window_, clipboard_, XCB_CURRENT_TIME);
        xcb_flush(x_);
    }
    ~ClipboardOwner() { xcb_disconnect(x_); }
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // The next request for the clipboard's UTF-8 text, a request for another kind refused.
    std::optional<xcb_selection_request_event_t> request() {
        for (;;) {
            const auto event = next(XCB_SELECTION_REQUEST);
            if (!event) {
                return std::nullopt;
            }
            const auto& asked = *reinterpret_cast<const xcb_selection_request_event_t*>(event.get());
            if (asked.target == utf8_) {
                return asked;
            }
            notify(asked, XCB_ATOM_NONE);
        }
    }

    // Answers the next request with `text`, in pieces of `piece` bytes once it is longer than that;
    // false when no request or no reader's turn came.
    bool answer(const std::string& text, std::size_t piece = std::string::npos) {
        const auto asked = request();
        return asked && reply(*asked, text, piece);
    }

    bool reply(const xcb_selection_request_event_t& asked, const std::string& text,
               std::size_t piece = std::string::npos) {
        if (text.size() <= piece) {
            put(asked, utf8_, text);
            notify(asked, asked.property);
            return true;
        }
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x_, asked.requestor, XCB_CW_EVENT_MASK, &events);
        const auto size = static_cast<std::uint32_t>(text.size());
        xcb_change_property(x_, XCB_PROP_MODE_REPLACE, asked.requestor, asked.property, incr_, 32, 1, &size);
        notify(asked, asked.property);
        for (std::size_t at = 0;; at += piece) {
            if (!deleted(asked)) {
                return false;
            }
            put(asked, utf8_, text.substr(std::min(at, text.size()), piece));
            if (at >= text.size()) {
                return true;
            }
        }
    }

private:
    using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

    xcb_atom_t atom(const char* name) {
        Event reply(
            reinterpret_cast<xcb_generic_event_t*>(xcb_intern_atom_reply(
                x_, xcb_intern_atom(x_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr)),
            &std::free);
        return reply ? reinterpret_cast<xcb_intern_atom_reply_t*>(reply.get())->atom
                     : xcb_atom_t{XCB_ATOM_NONE};
    }

    Event next(std::uint8_t type) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            if (xcb_generic_event_t* event = xcb_poll_for_event(x_)) {
                Event owned(event, &std::free);
                if ((event->response_type & 0x7F) == type) {
                    return owned;
                }
                continue;
            }
            pollfd wait{xcb_get_file_descriptor(x_), POLLIN, 0};
            ::poll(&wait, 1, 50);
        }
        return Event(nullptr, &std::free);
    }

    // The reader took the piece before.
    bool deleted(const xcb_selection_request_event_t& asked) {
        for (;;) {
            const auto event = next(XCB_PROPERTY_NOTIFY);
            if (!event) {
                return false;
            }
            const auto& change = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (change.window == asked.requestor && change.atom == asked.property &&
                change.state == XCB_PROPERTY_DELETE) {
                return true;
            }
        }
    }

    void put(const xcb_selection_request_event_t& asked, xcb_atom_t type, const std::string& bytes) {
        xcb_change_property(x_, XCB_PROP_MODE_REPLACE, asked.requestor, asked.property, type, 8,
                            static_cast<std::uint32_t>(bytes.size()), bytes.data());
        xcb_flush(x_);
    }

    void notify(const xcb_selection_request_event_t& asked, xcb_atom_t property) {
        xcb_selection_notify_event_t told{};
        told.response_type = XCB_SELECTION_NOTIFY;
        told.time = asked.time;
        told.requestor = asked.requestor;
        told.selection = asked.selection;
        told.target = asked.target;
        told.property = property;
        xcb_send_event(x_, 0, asked.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&told));
        xcb_flush(x_);
    }

    xcb_connection_t* x_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t utf8_ = XCB_ATOM_NONE;
    xcb_atom_t incr_ = XCB_ATOM_NONE;
};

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

    // A pasteboard that reads other programs' text as the program does.
    static std::shared_ptr<QtPasteboard> pasteboardOnX(
        std::chrono::milliseconds patience = X11::X11ClipboardReader::defaultPatience) {
        return std::make_shared<QtPasteboard>(
            X11::X11ClipboardReader::make(std::make_shared<QtMainQueue>(), std::string(), patience));
    }

    // The text as the pasteboard answers it, the events turning meanwhile.
    static std::optional<std::string> textOf(Pasteboard& pasteboard, std::size_t atMost = 1 << 20) {
        std::optional<std::optional<std::string>> answer;
        pasteboard.readText(atMost, [&](std::optional<std::string> text) { answer = std::move(text); });
        EXPECT_TRUE(pumpUntil([&] { return answer.has_value(); }, 20s));
        return answer.value_or(std::nullopt);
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
    const auto pasteboard = pasteboardOnX();
    const auto before = pasteboard->changeCount();
    const std::string text = "from xclip: grüße ✓";
    auto copy = xclipCopy("clipboard", text);
    ASSERT_TRUE(pumpUntil([&] { return pasteboard->changeCount() > before; }));
    EXPECT_EQ(textOf(*pasteboard), text);
    EXPECT_EQ(textOf(*pasteboard, text.size() - 1), std::nullopt) << "more than asked for";
}

TEST_F(QtPasteboardOnX, OurTextReachesAnotherProgramAndCountsOnceAsOurs) {
    const auto shared = pasteboardOnX();
    QtPasteboard& pasteboard = *shared;
    const auto before = pasteboard.changeCount();
    const std::string text = "from the host: π ≈ 3.14159\nsecond line";
    pasteboard.setText(text);
    const auto after = pasteboard.changeCount();
    EXPECT_GT(after, before);
    EXPECT_EQ(xclipPaste(), text);
    EXPECT_EQ(textOf(pasteboard), text);
    // No late change signal for our own text: another program's copy, which the server reports only
    // after anything our own text still brings, counts as the one change since.
    auto later = xclipCopy("clipboard", "a later copy");
    ASSERT_TRUE(
        pumpUntil([&] { return pasteboard.changeCount() > after && textOf(pasteboard) == "a later copy"; }));
    EXPECT_EQ(pasteboard.changeCount(), after + 1);
}

TEST_F(QtPasteboardOnX, ClipboardTravelsBetweenTheDesktopAndPairedClientsBothWays) {
    auto pasteboard = pasteboardOnX();
    // What was on the clipboard before anyone paired stays on the host.
    auto before = xclipCopy("clipboard", "there at launch");
    ASSERT_TRUE(pumpUntil([&] { return textOf(*pasteboard) == "there at launch"; }));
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

// Another program's text comes when that program answers, and the events turn meanwhile: the
// read never waits on the main thread.
TEST_F(QtPasteboardOnX, AnOwnerThatTakesItsTimeHoldsNothingElse) {
    const auto pasteboard = pasteboardOnX();
    const auto before = pasteboard->changeCount();
    ClipboardOwner owner;
    ASSERT_TRUE(pumpUntil([&] { return pasteboard->changeCount() > before; }));
    std::optional<std::optional<std::string>> answer;
    pasteboard->readText(1 << 20, [&](std::optional<std::string> text) { answer = std::move(text); });
    EXPECT_FALSE(answer) << "read in place";
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    EXPECT_TRUE(pumpUntil([&] { return turned; }));
    EXPECT_FALSE(answer);
    ASSERT_TRUE(owner.answer("late, and whole ✓"));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }, 20s));
    EXPECT_EQ(*answer, "late, and whole ✓");
}

TEST_F(QtPasteboardOnX, ALongTextComesInPiecesWhole) {
    const auto pasteboard = pasteboardOnX();
    const auto before = pasteboard->changeCount();
    ClipboardOwner owner;
    ASSERT_TRUE(pumpUntil([&] { return pasteboard->changeCount() > before; }));
    std::string text;
    for (int line = 0; text.size() < 300000; ++line) {
        text += "line " + std::to_string(line) + " of a long text, grüße\n";
    }
    std::optional<std::optional<std::string>> answer;
    pasteboard->readText(1 << 20, [&](std::optional<std::string> read) { answer = std::move(read); });
    ASSERT_TRUE(owner.answer(text, 65536));
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }, 20s));
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, text);
}

// An owner that never answers costs the reader its patience and no more: the next owner's text
// reads as usual.
TEST_F(QtPasteboardOnX, AnOwnerThatNeverAnswersLeavesTheNextReadWhole) {
    const auto pasteboard = pasteboardOnX(300ms);
    const auto before = pasteboard->changeCount();
    {
        ClipboardOwner hung;
        ASSERT_TRUE(pumpUntil([&] { return pasteboard->changeCount() > before; }));
        EXPECT_EQ(textOf(*pasteboard), std::nullopt);
    }
    auto copy = xclipCopy("clipboard", "after the hung one");
    EXPECT_TRUE(pumpUntil([&] { return textOf(*pasteboard) == "after the hung one"; }));
}

// A copy made while the one before it is still being read is the one the clients get.
TEST_F(QtPasteboardOnX, ACopyMadeWhileTheOneBeforeIsReadIsTheOneShared) {
    auto pasteboard = pasteboardOnX();
    const auto pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
    Testing::HostUnderTest host({.kind = Testing::HostUnderTest::Kind::synthetic,
                                 .pasteboard = pasteboard,
                                 .main = std::make_shared<QtMainQueue>(),
                                 .whileWaiting = pump});
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ClipboardOwner slow;
    // The host's read reaches the owner, which keeps it unanswered.
    std::optional<xcb_selection_request_event_t> asked;
    std::atomic<bool> reached{false};
    std::thread owner([&] {
        asked = slow.request();
        reached = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return reached.load(); }, 25s));
    owner.join();
    ASSERT_TRUE(asked);
    const auto whileRead = pasteboard->changeCount();
    auto copy = xclipCopy("clipboard", "the newer copy");
    ASSERT_TRUE(pumpUntil([&] { return pasteboard->changeCount() > whileRead; }));
    ASSERT_TRUE(slow.reply(*asked, "the older copy"));
    const auto shared = client->waitForJSON<Clipboard>(MessageType::clipboard);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->text, "the newer copy");
}

TEST_F(QtPasteboardOnX, HighlightedTextInThePrimarySelectionIsNotTheClipboard) {
    const auto shared = pasteboardOnX();
    QtPasteboard& pasteboard = *shared;
    pasteboard.setText("kept");
    const auto before = pasteboard.changeCount();
    auto copy = xclipCopy("primary", "only highlighted");
    // Once the highlighted text reads back, xclip owns the primary selection; a clipboard copy after
    // that reaches us after the primary's change, and is the one change counted.
    ASSERT_TRUE(pumpUntil(
        [] { return QGuiApplication::clipboard()->text(QClipboard::Selection) == "only highlighted"; }));
    auto later = xclipCopy("clipboard", "a later copy");
    ASSERT_TRUE(
        pumpUntil([&] { return pasteboard.changeCount() > before && textOf(pasteboard) == "a later copy"; }));
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
}

}  // namespace
}  // namespace Pravio
