#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/service/HostController.h"
#include "shared/base/Executor.h"
#include "shared/base/HangWatch.h"
#include "shared/base/SerialQueue.h"
#include "support/ScratchDirectory.h"
#include "support/StreamClient.h"

namespace Pravio::Testing {

// A whole host in this process: the host controller with its listener on a free loopback port, on
// the real X desktop of the test environment or on the synthetic one, with its key and defaults in
// folders of the test's own. Clients reach it over TLS like any other.
class HostUnderTest {
public:
    enum class Kind { x11, synthetic };
    struct Options {
        Kind kind = Kind::x11;
        std::shared_ptr<Pasteboard> pasteboard{};
        // Whether input may be posted (the accessibility permission); always when empty.
        std::function<bool()> inputAllowed{};
        // The main queue: a thread of its own when empty; otherwise the caller's, whose loop
        // `whileWaiting` keeps turning.
        std::shared_ptr<Executor> main{};
        std::function<void()> whileWaiting{};
        // Where the desktop is listed: a queue of the host's own when empty.
        std::shared_ptr<Executor> worker{};
        // Runs once the host's own data folder is XDG_DATA_HOME and before the host starts, so
        // what it writes there is in the host's first listings.
        std::function<void()> beforeStart{};
    };

    explicit HostUnderTest(Options options);
    ~HostUnderTest();

    // Runs `work` on the main queue and waits for it.
    void onMain(const std::function<void()>& work);
    std::uint16_t port();
    // A client that greeted and paired with the host's code.
    std::unique_ptr<StreamClient> pairedClient(StreamClient::Options options = {});

    // The queue the clients' links run on.
    SerialQueue& clientQueue() { return clients_; }

    static constexpr const char* code = "24681357";
    std::shared_ptr<HostController> controller;

private:
    Options options_;
    ScratchDirectory config_, data_;
    std::shared_ptr<SerialQueue> ownMain_;
    std::unique_ptr<HangWatch> hangWatch_;  // made and ended on ownMain_
    SerialQueue clients_{"test.clients"};
};

}  // namespace Pravio::Testing
