/*
 * Checks what the pairing prompt shows, when it repaints and how it follows the host. The cases on
 * the first fixture build a bare view with no host behind it, hand it prompts directly and read
 * its labels back; its clock returns the fixture's `now`, so time stands still until a case moves
 * it. The case on the derived fixture joins a HostController to a panel and changes the prompt
 * through the controller, with expiries taken from the system clock instead. Widgets need the
 * application made in SetUpTestSuite, so that comes before any of them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "host/qt/PairingCodeField.h"
#include "host/qt/PairingPanel.h"
#include "host/qt/PairingView.h"
#include "host/service/HostController.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticHostPlatform.h"
#include "shared/base/Defaults.h"
#include "shared/ui/GlassBackground.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/PeerLabel.h"
#include "shared/ui/Theme.h"
#include "support/ManualExecutor.h"
#include "support/ScratchDirectory.h"
#include "support/ui/Contrast.h"
#include "support/ui/QtTestApplication.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Prompt = HostController::PairingPrompt;

class PairingPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Testing::qtTestApplication("pravio_host_qt_widget_tests", "offscreen", true);
    }

    HostController::Date now = std::chrono::system_clock::now();
    // Captures the fixture and reads `now` at each call, so a view made earlier sees a later
    // change. A view must not outlive the fixture; the cases keep theirs as locals.
    PairingView::Clock clock = [this] { return now; };
};

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

private:
    bool eventFilter(QObject*, QEvent* event) override {
        // The comparison adds 1 for a paint and 0 for any other event.
        count += event->type() == QEvent::Paint;
        // False passes the event on, so the widget still paints as it would without the counter.
        return false;
    }
};

TEST_F(PairingPanelTest, ShowsTheDeviceTheCodeInTwoGroupsAndTheCountdown) {
    PairingView view(nullptr, clock);
    // 299.5 seconds are left, and the half second is dropped: 299 is 4 minutes and 59 seconds.
    // Rounding up would show 5:00.
    view.setPrompt(Prompt{"01234567", "iPad", now + 299s + 500ms});
    EXPECT_EQ(view.title()->text(), "Pair iPad");
    EXPECT_EQ(view.code()->text(), "01234567");
    EXPECT_EQ(view.countdown()->text(), "Expires in 4:59");
    EXPECT_EQ(view.notNow()->text(), "Not Now");

    // Without a prompt the view falls back to a general title, eight dashes in place of the eight
    // digits, and zero.
    view.setPrompt(std::nullopt);
    EXPECT_EQ(view.title()->text(), "Pair a device");
    EXPECT_EQ(view.code()->text(), "--------");
    EXPECT_EQ(view.countdown()->text(), "Expires in 0:00");

    // Past the expiry the countdown stays at zero.
    view.setPrompt(Prompt{"99999999", "Phone", now - 5s});
    EXPECT_EQ(view.countdown()->text(), "Expires in 0:00");
    // 61 seconds is one minute and one second, with the seconds padded to two digits.
    EXPECT_EQ(PairingView::countdownText(now, now + 61s), "Expires in 1:01");
}

// A device names itself: whatever it sends is shown as the plain text it is, on one line, cut to
// the panel's width, with no character that could break the line or turn the text's direction.
TEST_F(PairingPanelTest, DeviceNamesArePlainElidedOneLineText) {
    PairingView view(nullptr, clock);
    const std::string names[] = {
        "<b>bold</b>",
        "<img src=file:///etc/passwd>",
        std::string(100000, 'W'),
        "line\none\r\ttwo\x1b[31m\x7f",
        "\xe2\x80\xae"
        "dcba\xe2\x81\xa6"
        "x",  // right-to-left override, right-to-left isolate
        "\xff\xfe broken utf-8",
    };
    for (const std::string& name : names) {
        // Cut to 40 bytes, since one of the names is 100000 long and would flood a failure
        // message.
        SCOPED_TRACE(name.substr(0, 40));
        view.setPrompt(Prompt{"12345678", name, now + 60s});
        const QLabel* title = view.title();
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_FALSE(title->wordWrap());
        const QString text = title->text();
        EXPECT_TRUE(text.startsWith("Pair "));
        // Measured with the label's own font, so the test holds whatever font the machine
        // supplies.
        EXPECT_LE(title->fontMetrics().horizontalAdvance(text), title->width());
        for (const QChar c : text) {
            // Covers the newline, carriage return, tab, escape and delete characters put into the
            // names above.
            EXPECT_NE(c.category(), QChar::Other_Control) << int(c.unicode());
            // The bytes e2 80 ae above are U+202E, the upper end of this range; e2 81 a6 are
            // U+2066, the lower end of the next.
            EXPECT_FALSE(c.unicode() >= 0x202A && c.unicode() <= 0x202E) << int(c.unicode());
            EXPECT_FALSE(c.unicode() >= 0x2066 && c.unicode() <= 0x2069) << int(c.unicode());
        }
    }
    view.setPrompt(Prompt{"12345678", std::string(100000, 'W'), now + 60s});
    // U+2026 is the ellipsis: at the end of the text, it shows that the start of the name is what
    // stays.
    EXPECT_TRUE(view.title()->text().endsWith(QChar(0x2026)));
    view.setPrompt(Prompt{"12345678", "<b>bold</b>", now + 60s});
    EXPECT_EQ(view.title()->text(), "Pair <b>bold</b>");
}

TEST_F(PairingPanelTest, OnlyTheCountdownRedrawsEachSecond) {
    PairingView view(nullptr, clock);
    view.setPrompt(Prompt{"12345678", "Tablet", now + 120s});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    // The counters go on after the first paints have been delivered; otherwise the title and the
    // code would already have a count.
    PaintCounter title(view.title());
    PaintCounter code(view.code());
    PaintCounter countdown(view.countdown());
    for (int second = 0; second < 3; ++second) {
        now += 1s;
        view.tick();
        // Ticks within the same second change nothing.
        view.tick();
        QApplication::processEvents();
    }
    // At least one paint for each of the three seconds, as Qt may paint more often. The zeros
    // below are exact.
    EXPECT_GE(countdown.count, 3);
    EXPECT_EQ(view.countdown()->text(), "Expires in 1:57");
    EXPECT_EQ(title.count, 0);
    EXPECT_EQ(code.count, 0);
}

// The panel's faint lines, the hint and the countdown, read at 4.5:1 on its glass in both
// appearances.
TEST_F(PairingPanelTest, ReadableHintAndCountdownInBothAppearances) {
    // Without a compositor the glass is opaque: the ground the text lies on is all in the picture.
    GlassBackground::setCompositorOverride(false);
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        // Set before the view is built, so that it is made and drawn in this appearance.
        Theme::setAppearanceOverride(appearance);
        PairingView view(nullptr, clock);
        view.setPrompt(Prompt{"12345678", "Tablet", now + 120s});
        view.resize(420, 300);
        view.show();
        QApplication::processEvents();
        const QImage shown = view.grab().toImage();
        const auto texts = Testing::shownTexts(view, shown);
        bool countdown = false;
        for (const auto& text : texts) {
            EXPECT_GE(text.contrast, 4.5) << text.text.toStdString();
            countdown = countdown || text.text.startsWith("Expires in");
        }
        // Without this the loop above would also pass if no countdown had been found in the
        // picture.
        EXPECT_TRUE(countdown);
    }
    // Both overrides are static and would carry over into later cases. The checks above don't
    // return on failure, so these lines are still reached.
    Theme::setAppearanceOverride(std::nullopt);
    GlassBackground::setCompositorOverride(std::nullopt);
}

class PairingPanelWithHost : public PairingPanelTest {
protected:
    void SetUp() override {
        HostController::Setup setup;
        // One manual executor takes the work of all three queues, so nothing posted to them runs
        // until runPending is called.
        setup.main = main;
        setup.global = main;
        setup.worker = main;
        setup.defaults = std::make_shared<Defaults>(config.path() / "defaults.json");
        setup.mode = HostMode::synthetic;
        setup.platform = SyntheticHostPlatform::make(main, SyntheticHost::make());
        setup.presenter = panel;
        setup.computerName = [] { return std::optional<std::string>("Studio"); };
        host = HostController::make(std::move(setup));
        // The controller needs its presenter when it is made and the panel needs the controller,
        // so the panel is attached afterwards.
        panel->attach(host);
    }
    void TearDown() override {
        panel.reset();
        host.reset();
        // Runs what is still queued while the executor and the scratch directory exist.
        main->runPending();
    }

    Testing::ScratchDirectory config;
    std::shared_ptr<Testing::ManualExecutor> main = std::make_shared<Testing::ManualExecutor>();
    std::shared_ptr<PairingPanel> panel = std::make_shared<PairingPanel>();
    std::shared_ptr<HostController> host;
};

TEST_F(PairingPanelWithHost, FloatsWithoutFocusFollowsThePromptAndNotNowClearsIt) {
    host->setPairing(Prompt{"24681357", "Laptop", std::chrono::system_clock::now() + 300s});
    panel->show();
    QWidget* window = panel->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    const auto flags = window->windowFlags();
    for (const auto flag : {Qt::Tool, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                            Qt::WindowDoesNotAcceptFocus, Qt::X11BypassWindowManagerHint}) {
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    }
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    for (const QWidget* child : window->findChildren<QWidget*>()) {
        EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->objectName().toStdString();
        EXPECT_FALSE(child->objectName().isEmpty()) << child->metaObject()->className();
    }
    EXPECT_EQ(panel->view()->code()->text(), "24681357");
    EXPECT_EQ(window->size(), QSize(420, 300));
    // The code is the code field's own text and nowhere else: no name, description or tooltip.
    std::vector<const QWidget*> everyone{window};
    for (const QWidget* child : window->findChildren<QWidget*>()) {
        everyone.push_back(child);
    }
    for (const QWidget* widget : everyone) {
        SCOPED_TRACE(widget->objectName().toStdString());
        for (const QString& text :
             {widget->accessibleName(), widget->accessibleDescription(), widget->toolTip(),
              widget->windowTitle(), widget->statusTip(), widget->whatsThis()}) {
            // Half the code is enough to search for: it would also be found in a text that splits
            // the digits into two groups.
            EXPECT_FALSE(text.contains("2468")) << text.toStdString();
        }
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            EXPECT_FALSE(label->text().contains("2468")) << label->text().toStdString();
        }
    }

    // A new prompt replaces the content in place.
    host->setPairing(Prompt{"13572468", "Phone", std::chrono::system_clock::now() + 300s});
    EXPECT_EQ(panel->view()->title()->text(), "Pair Phone");
    EXPECT_EQ(panel->view()->code()->text(), "13572468");

    // Nothing else moves a window outside the window manager: its background drags it.
    const QPoint before = window->pos();
    QWidget* background = panel->view();
    QTest::mousePress(background, Qt::LeftButton, {}, QPoint(12, 12));
    // Built by hand to look like a drag: the move itself has no button, but the left one is
    // reported as held.
    QMouseEvent move(QEvent::MouseMove, QPointF(52, 32), background->mapToGlobal(QPointF(52, 32)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(background, &move);
    QTest::mouseRelease(background, Qt::LeftButton, {}, QPoint(52, 32));
    // From (12, 12) to (52, 32) is 40 to the right and 20 down. The release must not move the
    // window further.
    EXPECT_EQ(window->pos(), before + QPoint(40, 20));

    QTest::mouseClick(panel->view()->notNow(), Qt::LeftButton);
    // The executor is never run in this case, so the prompt is cleared and the window hidden
    // within the click itself.
    EXPECT_FALSE(host->pairing());
    EXPECT_FALSE(window->isVisible());

    // Shown again for the next prompt; the prompt's end hides it.
    host->setPairing(Prompt{"11112222", "Phone", std::chrono::system_clock::now() + 300s});
    panel->show();
    EXPECT_TRUE(window->isVisible());
    // The same window is reused, which also keeps the pointer taken at the start valid.
    EXPECT_EQ(panel->window(), window);
    host->setPairing(std::nullopt);
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace Pravio
