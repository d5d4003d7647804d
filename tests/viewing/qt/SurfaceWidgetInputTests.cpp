#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "support/ManualExecutor.h"
#include "viewing/qt/QtApp.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/VideoSurface.h"

namespace Pravio {
namespace {

// Events as the platform delivers them to the widget, without a picture yet: fractions are taken
// over the whole widget.
struct SurfaceWidgetInput : ::testing::Test {
    Testing::ManualExecutor main;
    std::shared_ptr<VideoSurface> surface = VideoSurface::make(main, [] {});
    std::unique_ptr<SurfaceWidget> widget;
    std::vector<Input> sent;

    SurfaceWidgetInput() {
        Testing::qtApp();
        widget = std::make_unique<SurfaceWidget>(surface);
        widget->resize(400, 200);
        widget->show();
        widget->onInput = [this](const Input& input) { sent.push_back(input); };
        // The person works in the stream's window: it is active and the pointer is over it.
        activate(*widget);
        mouse(QEvent::MouseMove, Qt::NoButton, {1, 1});
        sent.clear();
    }

    static void activate(QWidget& window) { QApplication::setActiveWindow(&window); }

    void mouse(QEvent::Type type, Qt::MouseButton button, QPointF at) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(widget.get(), &event);
    }
    void key(QEvent::Type type, int qtKey, quint32 scanCode, quint32 state, bool repeat = false) {
        QKeyEvent event(type, qtKey, Qt::NoModifier, scanCode, 0, state, QString(), repeat);
        QApplication::sendEvent(widget.get(), &event);
    }
};

TEST_F(SurfaceWidgetInput, ButtonsKeysAndWheelBecomeInput) {
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, {100, 50});
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {100, 50});
    mouse(QEvent::MouseButtonPress, Qt::RightButton, {400, 200});
    mouse(QEvent::MouseButtonPress, Qt::MiddleButton, {10, 10});
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].kind, InputKind::down);
    EXPECT_EQ(sent[0].b, 0);
    EXPECT_DOUBLE_EQ(*sent[0].x, 0.25);
    EXPECT_DOUBLE_EQ(*sent[0].y, 0.25);
    EXPECT_EQ(sent[1].kind, InputKind::up);
    EXPECT_EQ(sent[2].b, 1);
    EXPECT_DOUBLE_EQ(*sent[2].x, 1);

    sent.clear();
    // Tab stays with the remote computer instead of moving the focus.
    key(QEvent::KeyPress, Qt::Key_Tab, 23, 0);
    key(QEvent::KeyPress, Qt::Key_A, 38, 1 | 64);
    key(QEvent::KeyRelease, Qt::Key_A, 38, 1 | 64, true);
    key(QEvent::KeyPress, Qt::Key_A, 38, 1 | 64, true);
    key(QEvent::KeyRelease, Qt::Key_A, 38, 1 | 64);
    key(QEvent::KeyPress, Qt::Key_Shift, 50, 0);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].usage, 43);
    EXPECT_EQ(sent[1].usage, 4);
    EXPECT_EQ(sent[1].mods, 9);
    EXPECT_EQ(sent[2].down, true);
    EXPECT_EQ(sent[3].down, false);

    sent.clear();
    QWheelEvent wheel({200, 100}, widget->mapToGlobal(QPointF(200, 100)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget.get(), &wheel);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, InputKind::scroll);
    EXPECT_DOUBLE_EQ(*sent[0].dy, 12.0 / 200);

    // Without onInput nothing is built.
    sent.clear();
    widget->onInput = nullptr;
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, {100, 50});
    key(QEvent::KeyPress, Qt::Key_A, 38, 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(SurfaceWidgetInput, TheClickThatActivatesTheWindowIsNotSent) {
    QWidget elsewhere;
    elsewhere.show();
    activate(elsewhere);
    ASSERT_FALSE(widget->isActiveWindow());
    // A press on the inactive window activates it; that press and its release stay here.
    activate(*widget);
    ASSERT_TRUE(widget->isActiveWindow());
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, {100, 50});
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {100, 50});
    EXPECT_TRUE(sent.empty());
    // Once the pointer moves over the active window, clicks are the person's.
    mouse(QEvent::MouseMove, Qt::NoButton, {120, 60});
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, {120, 60});
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, {120, 60});
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].kind, InputKind::move);
    EXPECT_EQ(sent[1].kind, InputKind::down);
    EXPECT_EQ(sent[2].kind, InputKind::up);
    // A press that reaches a window which is not active is never sent.
    sent.clear();
    activate(elsewhere);
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, {120, 60});
    EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace Pravio
