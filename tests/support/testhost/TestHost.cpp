// A real host for end-to-end tests: the host controller on the X server's desktop, or on the
// synthetic one with --synthetic (or PRAVIO_SYNTHETIC=1), in the environment it is started in
// (PRAVIO_PORT, any free port when unset; XDG folders, PRAVIO_DEMO). `--name NAME` gives it a name
// of its own in place of the computer's, so that hosts of tests running side by side in one mDNS
// namespace are not renamed by each other. It prints one line "PORT <n>" each time the listener is
// ready and "PAIRING <code>" whenever a pairing prompt is published, so a test can read the code
// it must type. A test tool only: the program itself never prints or logs a code.
// SIGINT or SIGTERM quits as the program does; the process then exits 0.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/HostLaunch.h"
#include "shared/base/Defaults.h"
#include "shared/base/FileIO.h"
#include "shared/base/HangWatch.h"
#include "shared/base/Log.h"
#include "shared/base/SerialQueue.h"

int main(int argc, char** argv) {
    Pravio::raiseOpenFileLimit();
    // Every thread started from here on inherits the mask, so only sigwait sees the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto main = std::make_shared<Pravio::SerialQueue>("main");
    auto ended = std::make_shared<std::promise<void>>();
    std::shared_ptr<Pravio::HostController> host;
    const bool synthetic = Pravio::HostLaunch::syntheticRequested(argc, argv);
    std::optional<std::string> name;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--name") {
            name = argv[i + 1];
        }
    }

    std::promise<void> started;
    main->post([&] {
        auto defaults = std::make_shared<Pravio::Defaults>(Pravio::Defaults::standardPath());
        auto setup = Pravio::HostLaunch::setup(main, defaults, synthetic);
        // The program's own port would bring the portal's 443 and 80 with it, which only the port
        // tests may take: without PRAVIO_PORT the test host listens on any free port.
        if (!setup.portSetting) {
            setup.portSetting = "0";
        }
        if (name) {
            setup.computerName = [name] { return name; };
        }
        setup.terminate = [ended] { ended->set_value(); };
        host = Pravio::HostController::make(std::move(setup));
        host->addObserver(
            [weak = std::weak_ptr<Pravio::HostController>(host)](Pravio::HostController::Property property) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                if (property == Pravio::HostController::Property::status && self->status() == "Ready") {
                    std::cout << "PORT " << self->port() << std::endl;
                }
                if (property == Pravio::HostController::Property::pairing && self->pairing()) {
                    std::cout << "PAIRING " << self->pairing()->code << std::endl;
                }
            });
        // The key is read or made before the loop, as the program does; from here on the main
        // queue is watched as the program's event loop is, starting with the start itself.
        host->loadIdentity();
        Pravio::HangWatch::watchThisThreadIfAsked("pravio_test_host", Pravio::HangWatch::Kind::turns);
        main->post([&] {
            host->start();
            if (host->status() == "No key for Pravio in the Keychain") {
                std::cerr << "test host: no host key" << std::endl;
            }
            started.set_value();
        });
    });
    started.get_future().wait();

    int signal = 0;
    sigwait(&signals, &signal);
    main->post([host] { host->quit(); });
    ended->get_future().wait();
    Pravio::flushLog();
    std::fflush(nullptr);
    std::_Exit(0);
}
