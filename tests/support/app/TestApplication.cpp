/*
 * Sets up the shared Qt application for tests and pumps its events while polling a condition
 * against a time limit.
 */
#include "support/app/TestApplication.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include "support/ui/QtTestApplication.h"

namespace Pravio::Testing {

void ensureApplication() {
    qtTestApplication("pravio_app_tests", "offscreen", false);
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() leaves deleteLater() objects alone, so their deletion is delivered
        // explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace Pravio::Testing
