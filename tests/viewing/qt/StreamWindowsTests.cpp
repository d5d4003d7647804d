/*
 * These tests drive the stream windows through a link to a test peer that plays the host, and
 * check both the messages the peer receives and the widgets that result. Control passes by hand:
 * work for the main queue runs when a test pumps `main`, Qt events run through processEvents(),
 * and closed windows are deleted when their deferred deletes are sent. The fixture's helpers
 * bundle those steps, so a test sends a state, waits for it to arrive, then looks at window sizes,
 * titles or overlay texts. The last test needs neither peer nor window: it compares the overlay's
 * content with a table.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include "shared/messages/OpenStream.h"
#include "shared/messages/StreamState.h"
#include "shared/ui/OndoButton.h"
#include "shared/wire/BinaryBodies.h"
#include "support/viewing/EncodedClip.h"
#include "support/viewing/ViewerFixture.h"
#include "viewing/qt/QtApp.h"
#include "viewing/qt/StreamOverlay.h"
#include "viewing/qt/StreamView.h"
#include "viewing/qt/StreamWindow.h"
#include "viewing/qt/StreamWindows.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/VideoSurface.h"

namespace Pravio {
namespace {

using Testing::pumpUntil;
using Testing::TestPeer;

// `link` is null until connected() has run, so a test calls that before it opens a window.
struct StreamWindowsFixture : Testing::ViewerFixture {
    TestPeer peer;
    std::shared_ptr<HostLink> link;
    std::unique_ptr<StreamWindows> windows = std::make_unique<StreamWindows>();
    int listener = -1;
    // Numbers the probes of roundTrip(), so a late pong to an earlier probe can't end a later
    // wait.
    std::uint64_t pings = 0;

    StreamWindowsFixture() {
        // Qt needs its application object before the first widget is built, so this comes before a
        // test can open a window.
        Testing::qtApp();
        // A fixed area keeps the expected sizes independent of the screen the tests run on.
        windows->setAvailableArea(StreamGeometry::Rect{0, 25, 1440, 875});
        listener = viewer->addListener([this] { windows->refresh(); });
    }
    ~StreamWindowsFixture() override {
        // The callback captures this fixture and uses `windows`, so it has to be gone before
        // `windows` is reset.
        viewer->removeListener(listener);
        windows.reset();
        // No event loop runs after the test, so deletes still pending are carried out here, while
        // the link and the peer still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void connected() {
        saveHost(peer);
        link = welcomed(peer, true);
    }

    // The next message the host gets other than ping and pong.
    MessageType nextType() {
        // With no message the result is ping, which no caller expects, so the caller's own
        // comparison fails too and nothing empty is dereferenced.
        const auto message = peer.next(main);
        EXPECT_TRUE(message);
        return message ? static_cast<MessageType>(message->header.rawType) : MessageType::ping;
    }

    // Sends a state and waits until the link's record has it, width included.
    void sendState(std::uint16_t stream, const std::string& json) {
        peer.send(MessageType::streamState, stream, asBytes(json));
        // Takes the first string value in the JSON, so "state" must come before any other string.
        // In {"state":"live",...} the `:"` is at 8 and the closing quote at 14, which gives 14 - 8
        // - 2 = 4 characters from 10: live.
        const auto state =
            json.substr(json.find(":\"") + 2, json.find('"', json.find(":\"") + 2) - json.find(":\"") - 2);
        const auto at = json.find("\"width\":");
        // stoll stops at the comma or brace after the digits. -1 stands for a state without a
        // width, and then the width isn't compared.
        const std::int64_t width = at == std::string::npos ? -1 : std::stoll(json.substr(at + 8));
        EXPECT_TRUE(pumpUntil(main, [&] {
            // The state word alone isn't enough: after one live state the record already says
            // live, and a second one that differs only in size would seem to have arrived at once.
            const auto& record = link->streams().at(stream);
            return stateWord(record.state) == state && (width < 0 || record.width == width);
        })) << json;
        QCoreApplication::processEvents();
    }

    // Waits until the viewer has taken everything sent before: it answers a ping after them, and
    // what they put on the main queue runs before this returns.
    void roundTrip() {
        const Bytes probe = pingBody(++pings);
        peer.send(MessageType::ping, 0, probe);
        EXPECT_TRUE(pumpUntil(main, [&] {
            // Messages read here are dropped, so a test that wants to check one has to take it
            // with nextType() before calling this.
            for (const auto& message : peer.drain()) {
                if (message.header.rawType == code(MessageType::pong) && message.body == probe) {
                    return true;
                }
            }
            return false;
        }));
        // A task may post another one, so the queue is run until a pass finds nothing left.
        while (main.runPending() > 0) {
        }
        QCoreApplication::processEvents();
    }

    // Every text shown in the window, as its labels hold it whole.
    static std::vector<std::string> shownTexts(const QWidget& window) {
        std::vector<std::string> texts;
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            // isVisibleTo() asks whether the label would show if the window did, so this also
            // works for a window that was never shown.
            if (label->isVisibleTo(&window) && !label->text().isEmpty()) {
                texts.push_back(label->accessibleName().isEmpty() ? label->text().toStdString()
                                                                  : label->accessibleName().toStdString());
            }
        }
        return texts;
    }

    // The far edges may touch the area's but not pass them: in {0, 25, 1440, 875} a window may
    // reach down to 900.
    static void expectInside(const QWidget& window, const StreamGeometry::Rect& area) {
        EXPECT_GE(window.x(), area.x);
        EXPECT_GE(window.y(), area.y);
        EXPECT_LE(window.width(), area.width);
        EXPECT_LE(window.height(), area.height);
        EXPECT_LE(window.x() + window.width(), area.x + area.width);
        EXPECT_LE(window.y() + window.height(), area.y + area.height);
    }
};

TEST_F(StreamWindowsFixture, OneWindowPerSourceClosedByThePersonOrWithoutAMessageByCloseAll) {
    connected();
    StreamWindow* window = windows->open(link, Source::ofDisplay(1), "Main [*] display", 1920, 1080);
    ASSERT_TRUE(window);
    ASSERT_EQ(nextType(), MessageType::openStream);
    // 1152 is 80 percent of the area's width of 1440, and 648 keeps the source's 16:9 proportions.
    EXPECT_EQ(window->size(), QSize(1152, 648));
    // Qt reads a single [*] in a title as the place of its modified mark. Doubled, it is shown as
    // a plain [*], so a source's name appears as it was sent.
    EXPECT_EQ(window->windowTitle(), "Main [*][*] display");
    EXPECT_EQ(windows->windowKey(*link, Source::ofDisplay(1)), peer.hostID() + "|display|1");

    // The same display again: the same window, no second request.
    EXPECT_EQ(windows->open(link, Source::ofDisplay(1), "Main display", 1920, 1080), window);
    // The keyframe request serves as a marker: had the second open() sent another openStream,
    // nextType() would return that one first.
    link->requestKeyframe(window->stream());
    EXPECT_EQ(nextType(), MessageType::requestKeyframe);

    // The person closes it: the stream closes; the window goes later, not inside its close handler.
    QPointer<StreamWindow> closing(window);
    window->close();
    ASSERT_EQ(nextType(), MessageType::closeStream);
    EXPECT_TRUE(closing);
    // The window leaves the list at once, although the object itself still exists.
    EXPECT_TRUE(windows->windows().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(closing);

    // closeAll sends nothing.
    StreamWindow* second = windows->open(link, Source::ofWindow(7), "Editor", 600, 400);
    ASSERT_TRUE(second);
    ASSERT_EQ(nextType(), MessageType::openStream);
    EXPECT_EQ(second->size(), QSize(600, 400));
    // The number is read now because the window is gone when the marker below needs it.
    const std::uint16_t stream = second->stream();
    QPointer<StreamWindow> gone(second);
    windows->closeAll(link);
    EXPECT_TRUE(windows->windows().empty());
    // The marker again: a closeStream sent by closeAll() would arrive before this request.
    link->requestKeyframe(stream);
    EXPECT_EQ(nextType(), MessageType::requestKeyframe);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(gone);
}

TEST_F(StreamWindowsFixture, NoWindowWithoutAConnectedLink) {
    connected();
    peer.stopListening();
    // The loss of the connection reaches the link through the main queue, so open() is tried only
    // once the phase has changed.
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() != HostLink::Phase::connected; }));
    EXPECT_FALSE(windows->open(link, Source::ofDisplay(1), "Display", 1920, 1080));
    EXPECT_TRUE(windows->windows().empty());
}

TEST_F(StreamWindowsFixture, AWindowTurnsWithItsPictureAndNoSizeMakesItLargerThanTheScreen) {
    connected();
    // Large enough for 1920x1080 to open at its own size, so the changes below start from a known
    // one.
    windows->setAvailableArea(StreamGeometry::Rect{0, 0, 2560, 1440});
    StreamWindow* window = windows->open(link, Source::ofDisplay(1), "Display", 1920, 1080);
    ASSERT_TRUE(window);
    ASSERT_EQ(window->size(), QSize(1920, 1080));
    sendState(window->stream(), R"({"state":"live","width":1920,"height":1080})");
    EXPECT_EQ(window->size(), QSize(1920, 1080));
    sendState(window->stream(), R"({"state":"live","width":1280,"height":720})");
    // A picture with fewer pixels but the same 16:9 proportions leaves the window's size alone.
    EXPECT_EQ(window->size(), QSize(1920, 1080));
    sendState(window->stream(), R"({"state":"live","width":1080,"height":1920})");
    // The same area in the new proportions, shrunk to the screen's height.
    EXPECT_EQ(window->size(), QSize(810, 1440));
    EXPECT_LT(window->width(), window->height());
    expectInside(*window, windows->availableArea());

    // A screen that doesn't start at (0, 0), as a second monitor: the window opens in its middle.
    const StreamGeometry::Rect second{2560, 300, 1920, 1080};
    windows->setAvailableArea(second);
    StreamWindow* onSecond = windows->open(link, Source::ofDisplay(2), "Display", 1920, 1080);
    ASSERT_TRUE(onSecond);
    expectInside(*onSecond, second);
    // The area's middle is at 2560 + 960 = 3520 across and 300 + 540 = 840 down. The tolerance of
    // 4 leaves room for rounding.
    EXPECT_NEAR(onSecond->x() + onSecond->width() / 2.0, second.x + second.width / 2, 4);
    EXPECT_NEAR(onSecond->y() + onSecond->height() / 2.0, second.y + second.height / 2, 4);

    // Sizes a peer may send, in the catalog and in stream states.
    const StreamGeometry::Rect area{0, 25, 1440, 875};
    windows->setAvailableArea(area);
    const double sizes[] = {0, 1e300, std::nan(""), 70000, -1};
    // Kept as text because they go into the JSON as written. 1.5e19 is beyond the range of a
    // signed 64-bit integer.
    const char* states[] = {"0", "1e300", "70000", "-5", "1.5e19"};
    // Each size needs a source not used before, since open() returns the existing window for a
    // known one. Displays 1 and 2 are already open.
    std::uint32_t display = 10;
    for (const double size : sizes) {
        SCOPED_TRACE(size);
        StreamWindow* opened = windows->open(link, Source::ofDisplay(display++), "Display", size, 1080);
        ASSERT_TRUE(opened);
        expectInside(*opened, area);
        // sendState() doesn't suit these values: its stoll would read 1 from 1e300 and wait for
        // that width. roundTrip() waits without asking what the link made of the numbers.
        for (const char* value : states) {
            SCOPED_TRACE(value);
            // Each state is told to the window before the next comes: the link tells its changes once
            // per turn of the main queue, and two states in one turn would be one change.
            peer.send(
                MessageType::streamState, opened->stream(),
                asBytes(std::string(R"({"state":"live","width":)") + value + R"(,"height":)" + value + "}"));
            roundTrip();
            // An ordinary width beside the odd height, so that one side alone can be out of range.
            peer.send(MessageType::streamState, opened->stream(),
                      asBytes(std::string(R"({"state":"live","width":1080,"height":)") + value + "}"));
            roundTrip();
            expectInside(*opened, area);
        }
    }
}

TEST_F(StreamWindowsFixture, TheOverlayFollowsTheStreamAndTheLink) {
    connected();
    StreamWindow* window = windows->open(link, Source::ofDisplay(1), "Display", 1920, 1080);
    ASSERT_TRUE(window);
    window->show();
    StreamView* view = window->view();
    // Starting: a spinner, with the window's caption as the card's one text.
    EXPECT_TRUE(view->overlay()->isVisibleTo(window));
    EXPECT_TRUE(view->overlay()->content().spinner);
    EXPECT_EQ(view->overlay()->texts(), std::vector<std::string>{"Starting"});
    // Searches the labels of the whole window, so a caption repeated outside the overlay would be
    // found too.
    EXPECT_EQ(shownTexts(*window), std::vector<std::string>{"Starting"}) << "one text over the picture";
    sendState(window->stream(), R"({"state":"live","width":1920,"height":1080})");
    // The live state alone hides the overlay; no video frame has been sent here.
    EXPECT_FALSE(view->overlay()->isVisibleTo(window));
    EXPECT_TRUE(shownTexts(*window).empty());
    sendState(window->stream(), R"({"state":"ended","reason":"windowClosed"})");
    EXPECT_EQ(view->overlay()->texts(),
              (std::vector<std::string>{"This stream has ended", "The window was closed"}));
    // Only the stream has ended and the link is still up, so there is nothing to connect again.
    EXPECT_FALSE(view->connectAgainButton()->isVisibleTo(window));

    // The link closes: every stream shows the link's status and "Connect Again".
    link->close("Couldn\u2019t connect.");
    pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; });
    // Called directly, so the checks don't depend on the viewer's listener having run already.
    windows->refresh();
    // The link's status takes the place of the stream's own reason, "The window was closed".
    EXPECT_EQ(view->overlay()->texts(),
              (std::vector<std::string>{"This stream has ended", "Couldn\u2019t connect."}));
    EXPECT_TRUE(view->connectAgainButton()->isVisibleTo(window));
    EXPECT_EQ(view->connectAgainButton()->text(), "Connect Again");
}

// At every size the window allows, the closed link's card and "Connect Again" lie inside the view,
// the button below the card; pressing it while the host is down shows the attempt, then the
// failure again.
TEST_F(StreamWindowsFixture, ConnectAgainStaysInsideAndShowsItsAttempt) {
    connected();
    StreamWindow* window = windows->open(link, Source::ofDisplay(1), "Display", 1920, 1080);
    ASSERT_TRUE(window);
    window->show();
    // With the host no longer listening, the attempt made by the click further down is refused.
    peer.stopListening();
    link->close("Couldn\u2019t connect.");
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
    windows->refresh();
    StreamView* view = window->view();
    OndoButton* again = view->connectAgainButton();
    const QSize sizes[] = {
        {StreamWindow::minContentWidth, StreamWindow::minContentHeight}, {430, 242}, {1152, 648}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window->resize(size);
        QCoreApplication::processEvents();
        // The view fills the window, so `size` can be used below as the view's own size.
        ASSERT_EQ(view->size(), size);
        const QRect card = view->overlay()->geometry();
        ASSERT_TRUE(again->isVisibleTo(window));
        EXPECT_TRUE(view->rect().contains(card));
        EXPECT_TRUE(view->rect().contains(again->geometry()));
        EXPECT_GE(again->geometry().top(), card.bottom()) << "the button lies below the card";
        // QRect::right() is the last column inside, hence the extra 1. In a view 430 wide, a card
        // 200 wide at 115 ends at column 314, and 430 - 1 - 314 = 115 is the same margin. An odd
        // remainder may differ by one.
        EXPECT_LE(std::abs(card.left() - (size.width() - 1 - card.right())), 1) << "centred";
    }

    QTest::mouseClick(again, Qt::LeftButton);
    // The attempt is refused: even then the card shows it for a moment.
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
    windows->refresh();
    // The link is closed again by now, yet the card still shows the attempt.
    EXPECT_TRUE(view->overlay()->content().spinner);
    ASSERT_FALSE(view->overlay()->texts().empty());
    EXPECT_EQ(view->overlay()->texts()[0], "Reconnecting to " + link->name() + "\u2026");
    EXPECT_FALSE(again->isVisibleTo(window));
    // Qt's events are handled inside the wait, so that the widgets can change while it lasts.
    ASSERT_TRUE(pumpUntil(main, [&] {
        QCoreApplication::processEvents();
        return again->isVisibleTo(window);
    }));
    EXPECT_EQ(view->overlay()->texts(),
              (std::vector<std::string>{"This stream has ended", "Couldn\u2019t connect."}));
}

// The network queue feeds real video into the windows' surfaces while the person closes them one
// by one and the rest go with closeAll (run under ThreadSanitizer too).
TEST_F(StreamWindowsFixture, VideoKeepsArrivingWhileWindowsClose) {
    Viewer::Options options;
    options.makeSink = VideoSurface::factory(main);
    options.loadIdentity = [this] { return std::optional<Identity>(client); };
    // A new viewer with real video surfaces replaces the fixture's. This has to come before
    // connected(), so that the link is made with these options.
    viewer = Viewer::make(*defaults, main, std::move(options));
    // The old number belonged to the replaced viewer. The destructor removes `listener` from the
    // current one, so it must hold this registration.
    listener = viewer->addListener([this] { windows->refresh(); });
    connected();
    Testing::ClipRequest request;
    request.frames = 8;
    const auto clip = Testing::encodeClip(request);
    ASSERT_FALSE(clip.empty());

    // Windows are deleted during the loop below, and QPointers let it skip those that are gone.
    std::vector<QPointer<StreamWindow>> opened;
    for (std::uint32_t display = 1; display <= 4; ++display) {
        opened.emplace_back(windows->open(link, Source::ofDisplay(display), "Display", 320, 240));
        ASSERT_TRUE(opened.back());
        opened.back()->show();
    }
    const auto sendFrame = [&](std::uint16_t stream, std::size_t index) {
        // The clip is repeated for as long as the loop runs: with 8 frames, index 8 sends frame 0
        // again.
        const auto& frame = clip[index % clip.size()];
        // The configuration goes ahead of its frame, because the decoder must be set up before it
        // can decode that frame.
        if (frame.config) {
            peer.send(MessageType::videoConfig, stream, frame.config->encode());
        }
        peer.send(MessageType::videoFrame, stream, frame.data, frame.key);
    };
    for (const auto& window : opened) {
        sendFrame(window->stream(), 0);
    }
    // Pictures come through before anything closes.
    ASSERT_TRUE(pumpUntil(main, [&] {
        QCoreApplication::processEvents();
        // The view may not have a surface widget yet, so null counts as not ready.
        SurfaceWidget* surface = opened[0]->view()->surfaceWidget();
        return surface && !surface->surface()->picture().isNull();
    }));
    for (std::size_t i = 1; i < 120; ++i) {
        for (const auto& window : opened) {
            if (window) {
                sendFrame(window->stream(), i);
            }
        }
        // True at 40 and 80, as the loop ends before 120. Each time the first window left is
        // closed, so displays 1 and 2 go this way and 3 and 4 remain for closeAll().
        if (i % 40 == 0) {
            for (auto& window : opened) {
                if (window) {
                    window->close();
                    break;
                }
            }
        }
        main.runPending();
        QCoreApplication::processEvents();
        // Deletes closed windows in the same turn, while frames sent to their streams may still be
        // on the way.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    windows->closeAll(link);
    // Passes only when the window objects are really destroyed, not merely closed or out of the
    // list.
    EXPECT_TRUE(pumpUntil(main, [&] {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return std::none_of(opened.begin(), opened.end(), [](const auto& window) { return bool(window); });
    }));
    for (const auto& window : opened) {
        EXPECT_FALSE(window);
    }
}

TEST(StreamOverlayContent, TextsForEachStateAndReason) {
    struct Case {
        const char* state;
        // No reason and an empty reason are separate cases in the table, and neither may add a
        // line.
        std::optional<std::string> reason;
        bool spinner;
        std::vector<std::string> texts;
    };
    // A reason without wording of its own is shown as it came, as with "tooMany" after "ended".
    // After "starting", the reason "other" adds no text and keeps the spinner.
    const Case cases[] = {
        {"reconnecting", std::nullopt, true, {"Reconnecting to Desk\u2026"}},
        {"starting",
         "asleep",
         false,
         {"Waking Desk\u2019s screen\u2026", "If it\u2019s locked, type the password with the keyboard."}},
        {"starting", "other", true, {}},
        {"live", std::nullopt, true, {}},
        {"ended", "windowClosed", false, {"The window was closed"}},
        {"ended", "tooMany", false, {"tooMany"}},
        {"ended", "displayRemoved", false, {"The display was disconnected"}},
        {"ended", "closed", false, {"Stopped"}},
        {"ended", "disconnected", false, {"Disconnected"}},
        {"ended", "notFound", false, {"Not available any more"}},
        {"ended", std::nullopt, false, {}},
        {"ended", "", false, {}},
        {"waiting",
         std::nullopt,
         false,
         {"Waiting for Desk to share its screen", "On Desk: Pravio \u203A Share This iPhone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.reason.value_or("-"));
        // An absent reason compares unequal to "asleep", so the last argument is true for the
        // sleeping screen alone, the one case expected to be dimmed.
        const auto content = StreamOverlay::contentFor(c.state, c.reason, "Desk", c.reason == "asleep");
        EXPECT_EQ(content.spinner, c.spinner);
        std::vector<std::string> texts;
        // `lines` doesn't include the title: "ended" with "windowClosed" gives just the reason
        // here, while the overlay in a window also shows "This stream has ended" above it.
        for (const auto& line : content.lines) {
            texts.push_back(line.text);
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(content.dimmed, c.reason == "asleep");
    }
}

}  // namespace
}  // namespace Pravio
