/*
 * Runs a host controller inside the test process and hands out stream clients already paired with
 * it. The constructor builds and starts the controller on the main queue, which is either a serial
 * queue made here or the executor the caller passed. Later work on the controller goes through
 * onMain, so it stays on that queue. A client first waits for the listener's port, then connects,
 * greets and pairs with the fixed code. Teardown stops the server, leaves time for the queued
 * endings and only then drops the controller.
 */
#include "support/host/HostUnderTest.h"

#include <chrono>
#include <future>
#include <thread>

#include "host/synthetic/SyntheticHostPlatform.h"
#include "host/x11/X11HostPlatform.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/Defaults.h"
#include "shared/base/ThreadPool.h"
#include "shared/identity/P256Key.h"

namespace Pravio::Testing {

using namespace std::chrono_literals;

HostUnderTest::HostUnderTest(Options options) : options_(std::move(options)) {
    config_.useAs("XDG_CONFIG_HOME");
    data_.useAs("XDG_DATA_HOME");
    if (options_.beforeStart) {
        options_.beforeStart();
    }
    std::shared_ptr<Executor> main = options_.main;
    if (!main) {
        ownMain_ = std::make_shared<SerialQueue>("pravio.main");
        main = ownMain_;
        // As the program's event loop: nothing there may wait, and where a test run asks, its
        // turns are watched.
        ownMain_->post([this] {
            // Posted ahead of the setup below, so on this serial queue the mark and the watch are
            // in place before the controller is made.
            BlockingCall::markMainThread();
            hangWatch_ = HangWatch::makeIfAsked("the host under test", HangWatch::Kind::turns);
        });
    }
    onMain([&] {
        HostController::Setup setup;
        setup.main = main;
        setup.global = globalQueue();
        setup.worker = options_.worker;
        setup.defaults = std::make_shared<Defaults>(config_.path() / "pravio/defaults.json");
        setup.platform = options_.kind == Kind::synthetic
                             ? SyntheticHostPlatform::make(main, SyntheticHost::make(std::nullopt))
                             : X11::X11HostPlatform::make();
        // The caller's function is asked again at each permission query, so a test can grant or
        // withdraw input while the host runs.
        setup.permissions = [allowed = options_.inputAllowed] {
            return HostController::Permissions{.screenRecording = true,
                                               .accessibility = !allowed || allowed(),
                                               .postEvents = !allowed || allowed()};
        };
        setup.mode = options_.kind == Kind::synthetic ? HostMode::synthetic : HostMode::normal;
        setup.portSetting = "0";
        setup.computerName = [] { return std::optional<std::string>("Test host"); };
        setup.loadIdentity = [](std::string_view) { return Identity::make(P256Key::generate()); };
        setup.clock = [] { return std::chrono::system_clock::now(); };
        setup.newCode = [] { return std::optional<std::string>(code); };
        setup.pasteboard = options_.pasteboard;
        setup.terminate = [] {};
        controller = HostController::make(std::move(setup));
        controller->start();
    });
}

HostUnderTest::~HostUnderTest() {
    onMain([&] { controller->stopServer(); });
    // Let the farewells and the sessions' ends run before the controller goes.
    const auto until = std::chrono::steady_clock::now() + 500ms;
    // Always runs the full 500 ms. A main queue of our own turns on its thread during the sleeps;
    // a caller's queue turns only through whileWaiting.
    while (std::chrono::steady_clock::now() < until) {
        if (options_.whileWaiting) {
            options_.whileWaiting();
        }
        std::this_thread::sleep_for(5ms);
    }
    onMain([&] {
        controller.reset();
        hangWatch_.reset();
    });
}

// Work already on our own queue runs at once, since posting it and waiting there would block the
// very turn it needs. Elsewhere the wait keeps the references captured by `work` alive until it
// has run.
void HostUnderTest::onMain(const std::function<void()>& work) {
    if (ownMain_) {
        if (ownMain_->isCurrent()) {
            work();
            return;
        }
        std::promise<void> done;
        ownMain_->post([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
        return;
    }
    work();  // the caller's thread is the main queue
}

// Polls up to 500 times with 10 ms sleeps, so about 5 s plus whatever whileWaiting takes. Returns
// 0 if the listener never got a port.
std::uint16_t HostUnderTest::port() {
    std::uint16_t port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        onMain([&] { port = controller->port(); });
        if (port == 0) {
            if (options_.whileWaiting) {
                options_.whileWaiting();
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    return port;
}

// Null when connecting, greeting or pairing fails, tried in that order. The host's whileWaiting is
// used only if the caller's options bring none.
std::unique_ptr<StreamClient> HostUnderTest::pairedClient(StreamClient::Options options) {
    if (!options.whileWaiting) {
        options.whileWaiting = options_.whileWaiting;
    }
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port());
    auto client = std::make_unique<StreamClient>(clients_, endpoint, std::move(options));
    if (!client->connected() || !client->greet() || !client->pair(code)) {
        return nullptr;
    }
    return client;
}

}  // namespace Pravio::Testing
