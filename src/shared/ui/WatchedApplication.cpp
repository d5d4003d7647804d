#include "shared/ui/WatchedApplication.h"

#include <glib.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shared/base/AccessibleRegistration.h"
#include "shared/base/BlockingCall.h"

namespace Pravio {
namespace {

GPollFunc loopPoll = nullptr;

// Qt's event loop on the main thread polls GLib's default context; its waits are where that poll
// may block.
gint watchedPoll(GPollFD* descriptors, guint count, gint timeout) {
    if (timeout == 0) {
        return loopPoll(descriptors, count, timeout);
    }
    HangWatch::loopWaits();
    const gint result = loopPoll(descriptors, count, timeout);
    HangWatch::loopWakes();
    return result;
}

}  // namespace

WatchedApplication::WatchedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool WatchedApplication::notify(QObject* receiver, QEvent* event) {
    if (!HangWatch::watchingThisThread()) {
        return QApplication::notify(receiver, event);
    }
    const HangWatch::Turn turn(receiver->metaObject()->className(), nullptr, static_cast<int>(event->type()));
    return QApplication::notify(receiver, event);
}

void WatchedApplication::watchMainThreadIfAsked(const std::string& name, HangWatch::Kind kind) {
    HangWatch::watchThisThreadIfAsked(name, kind);
    static bool hooked = false;
    if (hooked || !HangWatch::watchingThisThread()) {
        return;
    }
    hooked = true;
    if (const char* folder = std::getenv("PRAVIO_HANG_WATCH")) {
        // The tests that watch for hangs run with accessibility on, as desktops with a screen
        // reader do; the note fails the test when this process's widgets aren't on the bus.
        noteAccessibleRegistration(folder);
        // The watch sees waits that last; the blocking-call guard sees every wait we mark, however
        // short. A program loop watched without the guard would let the short ones through unseen.
        if (kind == HangWatch::Kind::loop && !BlockingCall::onMainThread()) {
            std::ofstream(std::string(folder) + "/hang-" + std::to_string(::getpid()) + "-unguarded.txt")
                << name << ": the main thread's loop runs without the blocking-call guard\n";
        }
    }
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher && dispatcher->inherits("QEventDispatcherGlib")) {
        GMainContext* context = g_main_context_default();
        loopPoll = g_main_context_get_poll_func(context);
        g_main_context_set_poll_func(context, watchedPoll);
    } else if (dispatcher) {
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] { HangWatch::loopWaits(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [] { HangWatch::loopWakes(); });
    }
}

}  // namespace Pravio
