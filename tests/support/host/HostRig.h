#pragma once

// One host controller as the program runs it, on manual queues: a real listener on loopback, real
// sessions over TLS, a client built from the wire library, the real key store and defaults file in
// scratch folders. The main queue and the proof queue are manual, so a test decides when a proof
// check finishes; the pairing gate's clock is the test's.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host/HostPlatform.h"
#include "host/service/HostController.h"
#include "host/service/PairingPresenter.h"
#include "shared/base/Defaults.h"
#include "shared/base/SerialQueue.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/wire/JSONCoding.h"
#include "support/HostClient.h"
#include "support/ManualExecutor.h"
#include "support/ScratchDirectory.h"

namespace Pravio::Testing {

using namespace std::chrono_literals;
using nlohmann::json;

// Makes the desktop a controller runs on; called on the test thread, which is the main queue's.
using MakePlatform = std::function<HostPlatform(std::shared_ptr<Executor> main)>;

struct DesktopKind {
    std::string name;
    HostMode mode;
    MakePlatform make;
};

inline std::string testName(const ::testing::TestParamInfo<DesktopKind>& info) {
    return info.param.name;
}

inline void PrintTo(const DesktopKind& kind, std::ostream* out) {
    *out << kind.name;
}

class CountingPresenter final : public PairingPresenter {
public:
    void show() override { ++shown; }
    void hide() override { ++hidden; }
    int shown = 0;
    int hidden = 0;
};

// One host as the program runs it, on manual queues.
class HostRig {
public:
    explicit HostRig(const DesktopKind& desktop, std::function<void(HostController::Setup&)> adjust = {})
        : desktop_(desktop) {
        make(adjust);
    }

    ~HostRig() {
        clients.clear();
        if (host) {
            host->setMirroring(false);
            settle(300ms);
        }
    }

    void make(const std::function<void(HostController::Setup&)>& adjust = {}) {
        HostController::Setup setup;
        setup.main = main;
        setup.global = global;
        setup.defaults = defaults;
        setup.mode = desktop_.mode;
        setup.platform = desktop_.make(main);
        setup.worker = main;
        setup.portSetting = "0";
        setup.computerName = [] { return std::optional<std::string>("Studio"); };
        setup.clock = [this] { return now; };
        setup.presenter = presenter;
        setup.permissions = [this] { return permissions; };
        setup.web = false;
        setup.terminate = [this] { ++terminated; };
        if (adjust) {
            adjust(setup);
        }
        host = HostController::make(std::move(setup));
        host->addObserver([this](HostController::Property property) { told.push_back(property); });
    }

    // Starts the controller and waits for its listener.
    void start() {
        host->start();
        ASSERT_TRUE(waitUntil([&] { return host->status() == "Ready"; })) << host->status();
        ASSERT_NE(host->port(), 0);
    }

    // Runs what the main queue holds; proof checks run only when `checks` is set.
    void pump() {
        main->runPending();
        if (runChecks) {
            global->runPending();
            main->runPending();
        }
    }
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            pump();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    void settle(std::chrono::milliseconds during) {
        waitUntil([] { return false; }, during);
    }

    // Connects a client and waits until the host has admitted it.
    HostClient& connect(std::optional<TLSIdentity> identity = std::nullopt) {
        HostClient& client = dial(std::move(identity));
        waitAdmitted(admitted_ + 1);
        return client;
    }
    // Connects without running the main queue, so admissions wait until the next pump.
    HostClient& dial(std::optional<TLSIdentity> identity = std::nullopt) {
        pumping = false;
        clients.push_back(std::make_unique<HostClient>(
            *clientQueue, host->port(),
            [this] {
                if (pumping) {
                    pump();
                }
            },
            std::move(identity)));
        pumping = true;
        return *clients.back();
    }
    void waitAdmitted(std::size_t count) {
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& session : host->sessions()) {
                seen_.insert(session->id);
            }
            return seen_.size() >= count;
        })) << "admitted "
            << seen_.size() << " of " << count;
        admitted_ = seen_.size();
    }
    // A later run of the program: the defaults file is read again.
    void reopenDefaults() { defaults = std::make_shared<Defaults>(config.path() / "pravio/defaults.json"); }

    // Greets and returns the welcome's body.
    json greet(HostClient& client, const std::string& name,
               std::optional<std::vector<std::string>> codecs = std::nullopt,
               std::optional<std::vector<std::string>> features = std::nullopt) {
        client.greet(name, std::move(codecs), std::move(features));
        auto welcome = client.next(MessageType::welcome);
        if (!welcome) {
            ADD_FAILURE() << "no welcome for " << name;
            return json::object();
        }
        return json::parse(asText(welcome->body));
    }

    // The prompt's code once one is shown.
    std::string shownCode() {
        waitUntil([&] { return host->pairing().has_value(); });
        return host->pairing() ? host->pairing()->code : std::string();
    }

    std::optional<PairOutcome> pair(HostClient& client, const std::string& code, const json& welcome) {
        client.send(MessageType::pair, encodeJSON(Pair{client.pairProof(code, welcome.value("nonce", ""))}));
        auto outcome = client.next(MessageType::pairOutcome);
        return outcome ? decodeJSON<PairOutcome>(outcome->body) : std::nullopt;
    }

    // Greets, pairs with the code shown and returns the welcome.
    json greetAndPair(HostClient& client, const std::string& name) {
        auto welcome = greet(client, name);
        const auto outcome = pair(client, shownCode(), welcome);
        EXPECT_TRUE(outcome && outcome->ok) << name;
        return welcome;
    }

    // A device that pairs and hangs up: its key, to come back with.
    TLSIdentity pairAndHangUp(const std::string& name) {
        auto& client = connect();
        greetAndPair(client, name);
        TLSIdentity key = client.identity();
        clients.clear();
        return key;
    }

    std::optional<Farewell> farewellOf(HostClient& client) {
        auto message = client.next(MessageType::farewell);
        return message ? decodeJSON<Farewell>(message->body) : std::nullopt;
    }

    ScratchDirectory data;
    ScratchDirectory config;
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> global = std::make_shared<ManualExecutor>();
    std::shared_ptr<SerialQueue> clientQueue = std::make_shared<SerialQueue>("test.client");
    std::shared_ptr<Defaults> defaults = [this] {
        data.useAs("XDG_DATA_HOME");
        return std::make_shared<Defaults>(config.path() / "pravio/defaults.json");
    }();
    std::shared_ptr<CountingPresenter> presenter = std::make_shared<CountingPresenter>();
    HostController::Permissions permissions{true, true, true};
    PairingGate::Date now = PairingGate::Date{} + std::chrono::hours(24 * 365 * 56);
    bool runChecks = true;
    int terminated = 0;
    std::vector<HostController::Property> told;
    std::shared_ptr<HostController> host;
    std::vector<std::unique_ptr<HostClient>> clients;

private:
    DesktopKind desktop_;
    bool pumping = true;
    std::size_t admitted_ = 0;
    std::set<ClientSession::ID> seen_;
};

}  // namespace Pravio::Testing
