/*
 * Checks how the host holds the display awake, declares user activity and learns whether the
 * screen is locked. Each test starts its own session bus, so the desktop's real services are not
 * involved, and some put a fake screen saver service on it that records every call and gives
 * prepared answers. One test instead asks a private X server for its own saver state, to see the
 * effect of holding and releasing. The bus has to be up before the fake service, and the service
 * is in place before the power object is used. The test display's name is read before the first
 * bus starts, because starting one removes it from the environment.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <xcb/dpms.h>
#include <xcb/screensaver.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/control/DisplayWake.h"
#include "host/x11/X11Connection.h"
#include "host/x11/X11DisplayPower.h"
#include "shared/base/ThreadPool.h"
#include "support/ManualExecutor.h"
#include "support/OnMarkedMain.h"
#include "support/x11/WatchTestProcess.h"

namespace Pravio::X11 {
namespace {

// The test display, read before a private bus starts: starting one takes DISPLAY out of the
// environment.
const std::string& display() {
    // The environment is read on the first call and the name is kept for the whole run. Later
    // calls give the same name even while DISPLAY is unset; if it was unset from the start, the
    // name is empty.
    static const std::string name = [] {
        const char* value = std::getenv("DISPLAY");
        return std::string(value ? value : "");
    }();
    return name;
}

// A private session bus for one test, torn down with it.
class PrivateSessionBus {
public:
    PrivateSessionBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        // Called for its effect alone: it stores the name before `g_test_dbus_up` removes DISPLAY.
        // In the other order the name would be lost.
        display();
        g_test_dbus_up(bus_);
    }
    ~PrivateSessionBus() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        // Puts DISPLAY back, so that later tests which open the default display still find it.
        setenv("DISPLAY", display().c_str(), 1);
    }
    std::string address() const { return g_test_dbus_get_bus_address(bus_); }

private:
    GTestDBus* bus_;
};

// The session's screen saver service as far as the display hold and the lock test use it. Runs its
// own main loop on a thread; `activeType` is the D-Bus type GetActive answers with.
class FakeScreenSaver {
public:
    // `active` arrives with a floating reference. Sinking it makes this object an owner, so the
    // value can be sent in any number of replies until the destructor releases it.
    FakeScreenSaver(std::string address, std::string activeType, GVariant* active)
        : active_(g_variant_ref_sink(active)), activeType_(std::move(activeType)) {
        thread_ = std::thread([this, address] { run(address); });
        std::unique_lock lock(mutex_);
        // Waits until the thread has finished its setup, so `registered()` is settled and `loop_`
        // is set once the constructor returns. The flag covers a notification that comes before
        // the wait begins.
        ready_.wait(lock, [this] { return started_; });
    }
    ~FakeScreenSaver() {
        g_main_loop_quit(loop_);
        // The thread is joined before `active_` is released, because `handle` answers from that
        // value on the thread.
        thread_.join();
        g_variant_unref(active_);
    }
    bool registered() const { return registered_; }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void run(const std::string& address) {
        GMainContext* context = g_main_context_new();
        // GDBus delivers the calls for an object to the context that was the thread's default when
        // the object was registered. Pushing this context first makes `handle` run on this
        // thread's loop.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // The declared result of GetActive has to match the value that will be sent, since GDBus
        // checks a reply against the interface description. That is why the type is put into the
        // XML.
        const std::string xml =
            "<node><interface name='org.freedesktop.ScreenSaver'>"
            "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
            "<method name='SimulateUserActivity'/>"
            "<method name='GetActive'><arg type='" +
            activeType_ +
            "' direction='out'/></method>"
            "</interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeScreenSaver::handle, nullptr, nullptr, {}};
        guint id = 0;
        if (bus && node) {
            id = g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", node->interfaces[0],
                                                   &vtable, this, nullptr, nullptr);
            // The object is registered before the name is requested, so a client that finds the
            // name also finds the object behind it.
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            registered_ = id != 0 && reply;
            if (reply) {
                g_variant_unref(reply);
            }
        }
        {
            // Set even when the connection or the registration failed, so the constructor does not
            // wait for ever. The tests see a failure through `registered()`.
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        ready_.notify_all();
        g_main_loop_run(loop_);
        // Undone in reverse order: the object leaves the connection before that is closed, and the
        // context is popped before its last reference goes.
        if (id) {
            g_dbus_connection_unregister_object(bus, id);
        }
        if (node) {
            g_dbus_node_info_unref(node);
        }
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void handle(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        // A plain C callback has no `this`, so the object comes in through the pointer given at
        // registration.
        auto* self = static_cast<FakeScreenSaver*>(data);
        gchar* printed = g_variant_print(parameters, FALSE);
        {
            std::lock_guard lock(self->mutex_);
            // Stores the method's name followed by its arguments in GVariant's text form. No
            // arguments give `SimulateUserActivity()`, and a single one keeps the tuple's comma,
            // as in `UnInhibit(77,)`. The call is recorded before the reply goes out, so a caller
            // that has its answer also finds the call in `calls()`.
            self->calls_.push_back(std::string(method) + printed);
        }
        g_free(printed);
        const std::string name = method;
        if (name == "Inhibit") {
            // 77 is the cookie for this hold; releasing it has to send the same number back.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 77u));
        } else if (name == "GetActive") {
            // `active_` is no longer floating, so the tuple takes a reference of its own and the
            // value remains for the next call.
            g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&self->active_, 1));
        } else {
            // A null value sends an empty reply, which suits UnInhibit and SimulateUserActivity,
            // as they declare no result.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    GVariant* active_;
    std::string activeType_;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    bool registered_ = false;
    std::vector<std::string> calls_;
};

TEST(X11DisplayPower, BareServerNeverSleepsAndIsNeverLocked) {
    PrivateSessionBus session;  // an empty session: no screen saver service
    auto power = X11DisplayPower::open(display().c_str());
    ASSERT_TRUE(power);
    DisplayWake wake(power, {{}, [](std::string_view) {}});
    EXPECT_FALSE(wake.isScreenLocked());
    wake.keepDisplayAwake(true);
    EXPECT_TRUE(wake.displayHeld()) << "the X screen saver can be suspended on every X server we run on";
    wake.keepDisplayAwake(false);
    EXPECT_EQ(power->declareUserActivity(DisplayWake::activityName), 0);
}

// The X server's own screen saver state, asked of the server rather than of our code.
std::uint8_t saverState(xcb_connection_t* c, xcb_window_t root) {
    // Without a reply the result is 0xFF, which differs from XCB_SCREENSAVER_STATE_ON, so
    // `saverComesOn` simply keeps polling.
    Reply<xcb_screensaver_query_info_reply_t> info(
        xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, root), nullptr));
    return info ? info->state : 0xFF;
}

bool saverComesOn(xcb_connection_t* c, xcb_window_t root, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    // Returns as soon as the saver is seen on. A false answer takes the whole time given, since
    // only the deadline can prove that it stayed off.
    while (std::chrono::steady_clock::now() < deadline) {
        if (saverState(c, root) == XCB_SCREENSAVER_STATE_ON) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(X11DisplayPower, HoldingTheDisplayKeepsTheServersScreenSaverOff) {
    // The test changes the server's saver timeout, so it uses a server of its own and leaves the
    // shared one as it was.
    WatchTesting::PrivateDisplay privateDisplay;
    ASSERT_FALSE(privateDisplay.name().empty());
    PrivateSessionBus session;
    auto x = X11Connection::open(privateDisplay.name().c_str());
    ASSERT_TRUE(x);
    xcb_connection_t* c = x->get();
    // The saver comes on after one idle second.
    xcb_set_screen_saver(c, 1, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_ALLOWED);
    x->flush();
    // Shows first that the saver does come on here; otherwise its staying off later would prove
    // nothing. It also leaves the saver on for the declared activity to end.
    ASSERT_TRUE(saverComesOn(c, x->root(), std::chrono::seconds(4))) << "the server's saver never came on";

    auto power = X11DisplayPower::open(privateDisplay.name().c_str());
    ASSERT_TRUE(power);
    EXPECT_EQ(power->declareUserActivity(DisplayWake::activityName), 0);
    x->flush();
    EXPECT_NE(saverState(c, x->root()), XCB_SCREENSAVER_STATE_ON) << "declared activity wakes the screen";
    EXPECT_EQ(power->holdDisplay("test"), 0);
    // 2.5 seconds is more than twice the one-second timeout, so without the hold the saver would
    // have come on in this time.
    EXPECT_FALSE(saverComesOn(c, x->root(), std::chrono::milliseconds(2500)))
        << "held, yet the saver came on";
    power->releaseDisplay();
    EXPECT_TRUE(saverComesOn(c, x->root(), std::chrono::seconds(4))) << "released, yet the saver stays off";

    // Xvfb has no DPMS, so forcing the monitor back on can only be checked on a server that has it.
    if (!x->hasExtension(&xcb_dpms_id)) {
        std::printf("this X server has no DPMS: the force-on after declared activity is not checked\n");
        return;
    }
    // The server refuses to force a power level while DPMS is disabled, so it is enabled first.
    // The monitor is then switched off to give the declared activity something to undo.
    xcb_dpms_enable(c);
    xcb_dpms_force_level(c, XCB_DPMS_DPMS_MODE_OFF);
    x->flush();
    EXPECT_EQ(power->declareUserActivity(DisplayWake::activityName), 0);
    Reply<xcb_dpms_info_reply_t> info(xcb_dpms_info_reply(c, xcb_dpms_info(c), nullptr));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->power_level, XCB_DPMS_DPMS_MODE_ON);
}

#if defined(PRAVIO_QUEUE_CHECKS)
// The desktop's power services wait for the bus: asked on the main queue, they end a test build;
// through DisplayWake with its queues they are asked off it.
TEST(X11DisplayPower, AskedOnTheMainQueueEndsATestBuild) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    PrivateSessionBus session;
    FakeScreenSaver saver(session.address(), "b", g_variant_new_boolean(FALSE));
    ASSERT_TRUE(saver.registered());
    EXPECT_DEATH(
        Pravio::Testing::onMarkedMain([] { X11DisplayPower::open(display().c_str())->holdDisplay("test"); }),
        "may block on the main queue: ");

    // This executor holds its work until `runPending` is called, so the test decides when the
    // answer reaches the main queue.
    auto main = std::make_shared<Testing::ManualExecutor>();
    std::vector<std::string> lines;
    std::optional<DisplayWake> wake;
    // `keepDisplayAwake` is called on a thread marked as main, where a blocking call would end the
    // process. Getting past this block shows that the call to the bus was left to the global
    // queue.
    Pravio::Testing::onMarkedMain([&] {
        wake.emplace(X11DisplayPower::open(display().c_str()),
                     DisplayWake::Environment{.log = [&](std::string_view line) { lines.emplace_back(line); },
                                              .main = main,
                                              .calls = globalQueue()});
        wake->keepDisplayAwake(true);
    });
    // Each turn gives the global queue 5 ms and then runs what it sent back to `main`. The loop
    // ends at the first log line, or after 1000 turns, at least five seconds, if none comes.
    for (int turn = 0; turn < 1000 && lines.empty(); ++turn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the global queue's turn
        main->runPending();
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Display kept on while watched: yes"}));
    wake.reset();
}
#endif

TEST(X11DisplayPower, InhibitsAndAsksTheSessionScreenSaver) {
    PrivateSessionBus session;
    FakeScreenSaver saver(session.address(), "b", g_variant_new_boolean(TRUE));
    ASSERT_TRUE(saver.registered());
    auto power = X11DisplayPower::open(display().c_str());
    DisplayWake wake(power, {{}, [](std::string_view) {}});
    EXPECT_TRUE(wake.isScreenLocked());
    wake.keepDisplayAwake(true);
    wake.keepDisplayAwake(false);
    wake.declareUserActivity();
    // The whole list is compared, so the order counts and no extra call is allowed. UnInhibit must
    // carry the 77 that the fake gave out for Inhibit.
    EXPECT_EQ(saver.calls(),
              (std::vector<std::string>{
                  "GetActive()", "Inhibit('Pravio', 'Another device is showing this computer\u2019s screen')",
                  "UnInhibit(77,)", "SimulateUserActivity()"}));
}

TEST(X11DisplayPower, LockAnswersByTheValuesType) {
    // The prepared answer is given in several D-Bus types: a number counts as locked when it is 1
    // and not when it is 0, while a string is not taken as locked, not even "yes".
    struct Case {
        const char* type;
        GVariant* value;
        bool locked;
    } cases[] = {
        {"b", g_variant_new_boolean(FALSE), false},
        {"u", g_variant_new_uint32(1), true},
        {"i", g_variant_new_int32(0), false},
        {"s", g_variant_new_string("yes"), false},
    };
    for (const auto& c : cases) {
        // Every case gets a fresh bus, so the service's name is free again for the next fake.
        PrivateSessionBus session;
        FakeScreenSaver saver(session.address(), c.type, c.value);
        ASSERT_TRUE(saver.registered());
        EXPECT_EQ(X11DisplayPower::open(display().c_str())->isScreenLocked(), c.locked) << c.type;
    }
    // No value at all must also read as not locked.
    EXPECT_FALSE(X11DisplayPower::lockedFrom(nullptr));
}

}  // namespace
}  // namespace Pravio::X11
