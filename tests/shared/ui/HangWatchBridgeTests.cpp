// The hang watch and Qt's accessibility bridge: when a program on the accessibility bus starts or
// stops listening to events, the bridge asks the registry which events are listened to, and waits
// for the answer on the main thread. That wait is the registry's time, as a reply of the display
// server is the X server's: up to ten times the bound. The same wait in a turn of our own is a hang.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "UiTestApplication.h"
#include "shared/base/HangWatch.h"
#include "support/HangReports.h"
#include "support/ScratchDirectory.h"
#include "support/ToolProcess.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

// A peer on the session bus that is stopped for a while: any call to it waits until it goes on.
constexpr const char* peerScript =
    "import gi\n"
    "from gi.repository import Gio, GLib\n"
    "bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)\n"
    "print('name ' + bus.get_unique_name(), flush=True)\n"
    "GLib.MainLoop().run()\n";

TEST(HangWatch, OnlyQtsAccessibilityBridgeMayWaitForAReplyOverTheBusPastTheBound) {
    ensureTestApplication();
    struct Case {
        const char* turn;
        bool hang;
    };
    for (const Case& c : {Case{"AtSpiAdaptor", false}, Case{"a task of ours", true}}) {
        SCOPED_TRACE(c.turn);
        Testing::ToolProcess peer({"/usr/bin/python3", "-c", peerScript});
        ASSERT_TRUE(peer.waitForOutput("name :", 15s)) << peer.output();
        ASSERT_TRUE(peer.waitForOutput("\n", 15s)) << peer.output();
        const std::string output = peer.output();
        const auto at = output.find("name ") + 5;
        const QString name = QString::fromStdString(output.substr(at, output.find('\n', at) - at));
        // Three bounds: past the bound, well short of ten.
        ASSERT_EQ(::kill(peer.pid(), SIGSTOP), 0);
        Testing::ScratchDirectory folder;
        std::thread turn([&] {
            HangWatch watch({"the test", HangWatch::Kind::turns, folder.path(), 100ms});
            const HangWatch::Turn asking(c.turn);
            QDBusConnection::sessionBus().call(
                QDBusMessage::createMethodCall(name, "/", "org.freedesktop.DBus.Peer", "Ping"));
        });
        std::this_thread::sleep_for(300ms);
        ::kill(peer.pid(), SIGCONT);
        turn.join();
        const auto found = Testing::hangReports(folder.path());
        EXPECT_EQ(!found.empty(), c.hang) << (found.empty() ? "" : found.front());
    }
}

}  // namespace
}  // namespace Pravio
