#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include "WidgetTesting.h"
#include "support/viewing/ViewerFixture.h"

namespace Pravio::Testing {

// Types each character into the widget as key presses, the way the keyboard would.
inline void typeInto(QWidget* widget, const QString& text) {
    for (const QChar character : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QCoreApplication::sendEvent(widget, &release);
    }
}

inline void pressReturn(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// A viewer with a manual main queue and a Qt application for the pages: waits run both.
struct PagesFixture : ViewerFixture {
    // The pages' tests say what is found: hosts that other tests advertise meanwhile stay out.
    PagesFixture() {
        ensureApplication();
        browseTheNetwork = false;
        makeViewer();
    }

    template <class Condition>
    bool settle(Condition condition) {
        return pumpUntil(main, [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            main.runPending();
            return condition();
        });
    }
    // Lets queued rebuilds run.
    void idle() {
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            main.runPending();
        }
    }
};

}  // namespace Pravio::Testing
