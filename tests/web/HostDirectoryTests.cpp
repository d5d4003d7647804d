/*
 * Publishes services with the avahi command-line tool and checks which of them the host directory
 * lists. The directory works on a serial queue, so every start, stop and read goes through runOn,
 * and the test polls until the list has the expected size. The publishers are separate processes,
 * and ending one withdraws its service.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "shared/base/SerialQueue.h"
#include "support/LinkHarness.h"
#include "support/ToolProcess.h"
#include "web/HostDirectory.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::runOn;
using Testing::ToolProcess;

// Foreign publishers of a service type of this test's own, so hosts that other tests advertise
// alongside never show up.
struct Directory : ::testing::Test {
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.directory");
    std::string type = "_pd" + std::to_string(::getpid()) + "._tcp";
    std::shared_ptr<HostDirectory> directory =
        std::make_shared<HostDirectory>(queue, "SELFSELFSELFSELF", type);

    std::unique_ptr<ToolProcess> publish(const std::string& name, std::uint16_t port,
                                         std::vector<std::string> txt) {
        std::vector<std::string> command{"avahi-publish-service", name, type, std::to_string(port)};
        command.insert(command.end(), txt.begin(), txt.end());
        // The tool prints Established once the service is registered, and the service stays
        // published only while the process runs, so callers must keep the returned handle.
        auto tool = std::make_unique<ToolProcess>(command);
        EXPECT_TRUE(tool->waitForOutput("Established", 10s)) << tool->output();
        return tool;
    }

    std::map<std::string, HostDirectory::Host> waitForHosts(std::size_t count) {
        std::map<std::string, HostDirectory::Host> hosts;
        // Polls for about ten seconds, 100 tries of 100 ms, and returns the last list even if the
        // count was not reached; the caller has to check it.
        for (int i = 0; i < 100; ++i) {
            runOn(*queue, [&] { hosts = directory->hosts(); });
            if (hosts.size() == count) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        return hosts;
    }

    ~Directory() override {
        runOn(*queue, [this] { directory->stop(); });
    }
};

TEST_F(Directory, ListsHostsWithAnIDButNeverItself) {
    runOn(*queue, [this] { directory->start(); });
    auto first = publish("First", 4100, {"v=2", "id=FIRSTFIRSTFIRST", "os=linux"});
    auto noOS = publish("No platform", 4101, {"v=2", "id=NOOSNOOSNOOSNOOS"});
    auto noID = publish("No id", 4102, {"v=2", "os=linux"});
    auto emptyID = publish("Empty id", 4103, {"v=2", "id=", "os=linux"});
    auto self = publish("Myself", 4104, {"v=2", "id=SELFSELFSELFSELF", "os=linux"});

    auto hosts = waitForHosts(2);
    // Resolutions of the rest may still be under way; give them the same time to show up wrongly.
    std::this_thread::sleep_for(1s);
    runOn(*queue, [&] { hosts = directory->hosts(); });
    ASSERT_EQ(hosts.size(), 2u);
    const HostDirectory::Host expectedFirst{
        "FIRSTFIRSTFIRST", "First", "linux",
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 4100)};
    EXPECT_EQ(hosts.at("FIRSTFIRSTFIRST"), expectedFirst);
    // A record without os is still listed, with an empty platform, while a missing or empty id, or
    // the directory's own, keeps a host out.
    EXPECT_EQ(hosts.at("NOOSNOOSNOOSNOOS").os, "");
    EXPECT_EQ(hosts.at("NOOSNOOSNOOSNOOS").name, "No platform");

    first->kill();
    EXPECT_EQ(waitForHosts(1).count("FIRSTFIRSTFIRST"), 0u);

    // Stopping keeps what was known; starting again browses anew.
    runOn(*queue, [this] { directory->stop(); });
    // Ended while nothing browses, so the list can't learn of it and still holds this one host.
    noOS->kill();
    std::this_thread::sleep_for(500ms);
    runOn(*queue, [&] { EXPECT_EQ(directory->hosts().size(), 1u); });
    runOn(*queue, [this] { directory->start(); });
    // This record has just an id. A single host with that id means the entry kept across the stop
    // was dropped by the new start.
    auto again = publish("Again", 4105, {"id=AGAINAGAINAGAIN"});
    hosts = waitForHosts(1);
    EXPECT_EQ(hosts.count("AGAINAGAINAGAIN"), 1u);
}

}  // namespace
}  // namespace Pravio
