#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/SerialQueue.h"
#include "shared/identity/Identity.h"
#include "shared/messages/Welcome.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/MessageType.h"
#include "support/LinkHarness.h"

namespace Pravio::Testing {

// A native client made of the wire library alone: it dials a host over TLS with a key of its own,
// greets, pairs by the code the host shows, and keeps every message it receives so a test can wait
// for the one it expects. Waits are bounded. It pings every few seconds on its queue, as a viewer
// does, whatever the test waits for meanwhile: a host closes a client that stays silent for 15 s.
class StreamClient {
public:
    struct Options {
        std::string name = "Test client";
        std::vector<std::string> codecs{"h264"};
        std::vector<std::string> features{"multiStream", "quality", "cursor", "textFocus", "clipboard"};
        // Runs between short waits, for a test whose own thread must keep an event loop going.
        std::function<void()> whileWaiting{};
        // False: video frames are counted by stream and dropped, so a long run keeps no memory.
        bool keepVideo = true;
        // The device's key: a new one of its own when empty; another session of a device when given.
        std::optional<Identity> identity{};
    };

    StreamClient(SerialQueue& queue, const asio::ip::tcp::endpoint& host, Options options);
    StreamClient(SerialQueue& queue, const asio::ip::tcp::endpoint& host)
        : StreamClient(queue, host, Options{}) {}
    ~StreamClient();

    bool connected() const { return link_ != nullptr; }
    // Sends the greeting and waits for the welcome.
    std::optional<Welcome> greet();
    // Sends the pairing proof for `code` and waits for the outcome; true when the host accepted it.
    bool pair(const std::string& code);

    void send(MessageType type, std::uint16_t stream, ByteView body);
    template <class Record>
    void sendJSON(MessageType type, std::uint16_t stream, const Record& record) {
        send(type, stream, asBytes(encodeJSON(record)));
    }

    using Match = std::function<bool(const Received&)>;
    // The first message not yet taken that `match` accepts, waiting for it when none has come.
    // Messages passed over stay for later waits.
    std::optional<Received> waitFor(const Match& match,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::optional<Received> waitFor(MessageType type, std::uint16_t stream = 0,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    template <class Record>
    std::optional<Record> waitForJSON(MessageType type, std::uint16_t stream = 0,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto message = waitFor(type, stream, timeout);
        return message ? decodeJSON<Record>(ByteView(message->body)) : std::nullopt;
    }
    // Every message received so far, taken or not, in order.
    std::vector<Received> received();
    // Drops the messages received so far from later waits.
    void skipReceived();
    bool ended();
    // Video frames dropped by stream, when they are not kept.
    std::int64_t videoFrames(std::uint16_t stream) const {
        const auto found = videoFrames_.find(stream);
        return found == videoFrames_.end() ? 0 : found->second;
    }

    const Identity& identity() const { return identity_; }
    const std::optional<Welcome>& welcome() const { return welcome_; }
    void close();

private:
    void pump(std::chrono::milliseconds timeout);

    SerialQueue& queue_;
    Options options_;
    Identity identity_;
    std::shared_ptr<TCPLink> link_;
    std::unique_ptr<MessageSink> sink_;
    std::optional<Welcome> welcome_;
    std::vector<Received> all_;
    std::vector<bool> taken_;
    bool ended_ = false;
    std::map<std::uint16_t, std::int64_t> videoFrames_;
    // Held by the client alone; the pings on the queue hold it weakly and end with it.
    struct Pinging {
        std::weak_ptr<TCPLink> link;
        std::uint64_t pings = 0;  // on the queue
    };
    std::shared_ptr<Pinging> pinging_;
};

}  // namespace Pravio::Testing
