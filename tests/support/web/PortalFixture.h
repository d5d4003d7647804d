#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "shared/base/SerialQueue.h"
#include "shared/identity/HostID.h"
#include "shared/identity/Identity.h"
#include "shared/identity/P256Key.h"
#include "support/LinkHarness.h"
#include "support/LogLines.h"
#include "support/TestData.h"
#include "support/ToolProcess.h"
#include "web/WebPortal.h"
#include "web/WebSocketFrame.h"

namespace Pravio::Testing {

using namespace std::chrono_literals;

inline Identity freshIdentity() {
    auto key = P256Key::generate();
    return *Identity::make(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free));
}

inline std::string toHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

inline std::string fromHexText(std::string_view hex) {
    const Bytes bytes = fromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

// A node script of tests/support/web/tools, run to its end; its one JSON line. When the script says
// nothing of the kind (it is missing, or node failed) the test fails and the answer is an empty
// object: callers read it with `value`, never with a `[]` that a const object does not have.
inline nlohmann::json runNodeTool(const std::string& script, std::vector<std::string> arguments,
                                  std::chrono::milliseconds timeout = 30s) {
    std::vector<std::string> command{
        "node", (testDataDirectory().parent_path() / "support" / "web" / "tools" / script).string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ToolProcess tool(command);
    const auto status = tool.waitForExit(timeout);
    const std::string output = tool.output();
    const auto line = output.rfind("{\"");
    auto result = line == std::string::npos ? nlohmann::json(nlohmann::json::value_t::discarded)
                                            : nlohmann::json::parse(output.substr(line), nullptr, false);
    if (!result.is_object()) {
        ADD_FAILURE() << script << " gave no answer (exit status "
                      << (status ? std::to_string(*status) : std::string("none: still running"))
                      << "): " << output;
        return nlohmann::json::object();
    }
    return result;
}

// What one browser session saw: every byte, and whether the stream ended.
struct SessionRecord {
    std::shared_ptr<WebSocketLink> link;
    Bytes received;
    bool ended = false;
};

// A portal on 127.0.0.1 at a free port, whose sessions record what they receive and, when `echo`
// is set, send it straight back. Its directory browses a service type no host advertises, so the
// host list holds exactly what a test puts there.
struct PortalFixture : ::testing::Test {
    LogLines log;
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.portal");
    Identity identity = freshIdentity();
    std::string hostIDText = hostID(identity.fingerprint);
    std::shared_ptr<HostDirectory> directory =
        std::make_shared<HostDirectory>(queue, hostIDText, "_pw" + std::to_string(::getpid()) + "._tcp");
    std::shared_ptr<WebPortal> portal;
    bool echo = true;
    // Off: sessions only keep their link, and the test receives itself.
    bool autoReceive = true;
    // Shared with a native listener in the program; none: the portal's own bounds only.
    std::shared_ptr<ConnectionPlaces> places;
    // Queue only.
    std::vector<std::shared_ptr<SessionRecord>> sessions;

    void startPortal(
        std::uint16_t port = 0, bool wantedStandardPorts = false,
        std::optional<boost::asio::ip::address> address = boost::asio::ip::make_address("127.0.0.1")) {
        WebPortal::Settings settings;
        settings.queue = queue;
        settings.identity = identity;
        settings.name = "Studio";
        settings.platform = "linux";
        settings.directory = directory;
        settings.wantedStandardPorts = wantedStandardPorts;
        settings.address = address;
        settings.places = places;
        settings.openSession = [this](std::shared_ptr<WebSocketLink> link) {
            auto record = std::make_shared<SessionRecord>();
            record->link = link;
            sessions.push_back(record);
            if (autoReceive) {
                pump(record);
            }
        };
        portal = WebPortal::make(std::move(settings));
        portal->start(port);
        // Until it listens or says it can't: a busy machine may take a while to either.
        for (const auto deadline = std::chrono::steady_clock::now() + 30s;
             portal->port() == 0 && log.matching("Web: can't listen").empty() &&
             std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(10ms);
        }
        // The port is set before the portal logs it, in the same turn of its queue: a test that
        // reads the log goes after that turn.
        runOn(*queue, [] {});
    }

    void pump(const std::shared_ptr<SessionRecord>& record) {
        record->link->receive(1, 1 << 20, [this, record](Bytes data, bool isComplete, std::error_code) {
            record->received.insert(record->received.end(), data.begin(), data.end());
            if (echo && !data.empty()) {
                record->link->send(std::move(data));
            }
            if (isComplete) {
                record->ended = true;
                return;
            }
            pump(record);
        });
    }

    ~PortalFixture() override { tearDownPortal(); }

    // Stops the portal and lets go of it, its directory and then the queue, in that order, so that
    // the queue's thread is joined here. A task on the queue may hold the portal last (a handler that locked
    // it as its listener closed); were the queue's last owner to let go there, the queue would be left to end
    // alone and the process could exit before that thread does, leaving the TLS library's state for
    // the thread (its random generators, its error state) unfreed. Returns whether all three are
    // gone.
    bool tearDownPortal() {
        if (!queue) {
            return true;
        }
        runOn(*queue, [this] {
            if (portal) {
                portal->stop();
            }
            for (auto& record : sessions) {
                record->link->close();
            }
            sessions.clear();
        });
        const std::weak_ptr<WebPortal> portalLeft = portal;
        const std::weak_ptr<HostDirectory> directoryLeft = directory;
        portal.reset();
        directory.reset();
        // Each turn lets the tasks queued before it finish, and with them whatever they hold.
        for (int turn = 0; turn < 5000 && (!portalLeft.expired() || !directoryLeft.expired()); ++turn) {
            runOn(*queue, [] {});
            std::this_thread::sleep_for(1ms);
        }
        const std::weak_ptr<SerialQueue> queueLeft = queue;
        queue.reset();
        const bool inOrder = portalLeft.expired() && directoryLeft.expired() && queueLeft.expired();
        EXPECT_TRUE(inOrder) << "something still holds the portal, its directory or its queue after the test";
        return inOrder;
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(portal->port()) + path;
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(portal->port()); }

    template <class T>
    T onQueue(std::function<T()> work) {
        T value{};
        runOn(*queue, [&] { value = work(); });
        return value;
    }

    // The upgrade request a browser on this page would send.
    std::string upgradeRequest(const std::string& target = "/link", const std::string& extra = "") const {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(portal->port()) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
               "dGhlIHNhbXBsZSBub25jZQ==\r\n"
               "Sec-WebSocket-Version: 13\r\nOrigin: " +
               origin() + "\r\n" + extra + "\r\n";
    }

    // Sends raw bytes over TLS and returns what came back.
    nlohmann::json rawExchange(const std::vector<std::string>& chunks,
                               nlohmann::json spec = nlohmann::json::object()) {
        spec["send"] = nlohmann::json::array();
        for (const auto& chunk : chunks) {
            spec["send"].push_back(toHex(chunk));
        }
        return runNodeTool("tls-raw.mjs", {std::to_string(portal->port()), spec.dump()});
    }
};

// A masked client frame as a browser sends it (key 37fa213d): `first` is the FIN/opcode byte.
inline std::string clientFrame(std::uint8_t first, std::string_view payload) {
    Bytes header = WebSocketFrame::header(0, payload.size());
    header[0] = first;
    header[1] |= 0x80;
    std::string frame(header.begin(), header.end());
    const char key[4] = {0x37, static_cast<char>(0xfa), 0x21, 0x3d};
    frame.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame += static_cast<char>(payload[i] ^ key[i % 4]);
    }
    return frame;
}

}  // namespace Pravio::Testing
