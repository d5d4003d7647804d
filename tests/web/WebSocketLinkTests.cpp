/*
 * Tests the portal's WebSocket endpoint over real connections, then the link's frame writing on
 * its own. The portal tests start the server, send raw bytes or run a Node client, and compare
 * both the bytes that come back and what the sessions recorded. Session state is read on the queue
 * through runOn. The frame tests put a WebSocketLink on a connection that only records, wait for
 * the send completions, and then examine the recorded bytes.
 */
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "support/web/PortalFixture.h"
#include "web/WebSocketLink.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::clientFrame;
using Testing::fromHexText;
using Testing::runNodeTool;
using Testing::runOn;
using Testing::toHex;

using WebSocket = Testing::PortalFixture;

// Builds the unmasked close frame expected from the server, with the code's high byte first: 1002
// is 0x03EA, giving 88 02 03 ea. The size is written as a single byte, so a reason may have at
// most 123 bytes beside the two of the code.
std::string closeFrame(std::uint16_t code, std::string_view reason = {}) {
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    payload += reason;
    return std::string{static_cast<char>(0x88), static_cast<char>(payload.size())} + payload;
}

// The accept value answers the one fixed key that the requests below send, so changing that key
// means changing this too. The blank line is left off so that a case can add a protocol header
// before it.
const std::string switching =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";

TEST_F(WebSocket, UpgradeChecksHeadersOriginAndOfferedProtocol) {
    startPortal();
    const std::string port = std::to_string(portal->port());
    // Each header in lines must bring its own line ending; the lambda adds the blank line that
    // ends the request.
    auto request = [&](const std::string& host, const std::string& lines) {
        return "GET /link HTTP/1.1\r\nHost: " + host + "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
               lines + "\r\n";
    };
    const std::string self = "127.0.0.1:" + port;
    struct Case {
        std::string name;
        std::string request;
        std::string answerStart;
    };
    const std::vector<Case> cases{
        {"mixed-case upgrade", request(self, "Upgrade: WebSocket\r\nOrigin: https://" + self + "\r\n"),
         switching + "\r\n"},
        {"both protocols",
         request(self, "Upgrade: websocket\r\nOrigin: https://" + self +
                           "\r\nSec-WebSocket-Protocol: x, pravio.2\r\n"),
         switching + "Sec-WebSocket-Protocol: pravio.2\r\n\r\n"},
        {"other protocols only",
         request(self, "Upgrade: websocket\r\nOrigin: https://" + self +
                           "\r\nSec-WebSocket-Protocol: x,pravio.22\r\n"),
         switching + "\r\n"},
        {"no key", "GET /link HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nOrigin: https://h\r\n\r\n",
         "HTTP/1.1 426 Upgrade Required\r\n"},
        {"no upgrade", request(self, "Origin: https://" + self + "\r\n"),
         "HTTP/1.1 426 Upgrade Required\r\n"},
        {"plain http origin", request(self, "Upgrade: websocket\r\nOrigin: http://" + self + "\r\n"),
         "HTTP/1.1 403 Forbidden\r\n"},
        {"host differs in case", request("H:47821", "Upgrade: websocket\r\nOrigin: https://h:47821\r\n"),
         "HTTP/1.1 403 Forbidden\r\n"},
        {"other name, same port", request("h:47821", "Upgrade: websocket\r\nOrigin: https://h:47821\r\n"),
         switching + "\r\n"},
        {"no origin", request(self, "Upgrade: websocket\r\n"), "HTTP/1.1 403 Forbidden\r\n"},
        {"origin with a control character",
         request(self, "Upgrade: websocket\r\nOrigin: https://evil\x1b[2J\r\n"),
         "HTTP/1.1 403 Forbidden\r\n"},
    };
    for (const auto& c : cases) {
        const auto answer = rawExchange({c.request}, {{"waitMs", 1500}});
        const std::string received = fromHexText(answer.value("received", ""));
        // Only the start is compared, so a refusal may carry further headers. The accepted cases
        // include the blank line, which makes an unexpected protocol header fail the comparison.
        EXPECT_EQ(received.substr(0, c.answerStart.size()), c.answerStart) << c.name;
    }
    EXPECT_EQ(log.matching("Web: refused a WebSocket from no origin").size(), 1u);
    EXPECT_EQ(log.matching("Web: refused a WebSocket from http://" + self).size(), 1u);
    // The escape byte must reach the log as the four visible characters \x1B, so that a header
    // sent by a client cannot control the terminal showing the log.
    EXPECT_EQ(log.matching("Web: refused a WebSocket from https://evil\\x1B[2J").size(), 1u);
    // Four of the ten cases are accepted: the mixed-case upgrade, the two that offer protocols,
    // and the matching name h:47821.
    EXPECT_EQ(log.matching("Web: browser session from 127.0.0.1:").size(), 4u);
}

TEST_F(WebSocket, ForeignClientsFramesAllCarryTheStream) {
    startPortal();
    // The first three sends add up to eight bytes: 2 binary, 2 text and 1 + 2 + 1 in fragments.
    // The repeated byte then brings the total to 70008. Text and fragments must come back as part
    // of the same byte stream, with no message borders.
    const nlohmann::json spec{
        {"origin", origin()},
        {"protocols", {"pravio.2"}},
        {"steps",
         {{{"binary", "0102"}},
          {{"text", "AB"}},
          {{"fragments", {"03", "0405", "06"}}},
          {{"expectBytes", 8}},
          {{"ping", "0011223344556677"}},
          {{"binary", "7a"}, {"repeat", 70000}},
          {{"expectBytes", 70008}},
          {{"close", 1001}, {"reason", "bye"}}}},
    };
    const auto result = runNodeTool("ws-client.mjs", {url("/link"), spec.dump()});
    EXPECT_TRUE(result.value("opened", false));
    EXPECT_EQ(result.value("protocol", nlohmann::json()), "pravio.2");
    EXPECT_EQ(result.value("received", "").substr(0, 16), "0102414203040506");
    // The tool reports the bytes as hex, two digits for each.
    EXPECT_EQ(result.value("received", "").size(), 2u * 70008);
    EXPECT_EQ(result.value("pongs", nlohmann::json()), nlohmann::json::array({"0011223344556677"}));
    // Our close frame echoes the browser's code without its reason.
    EXPECT_EQ(result.value("closeCode", nlohmann::json()), 1001);
    EXPECT_EQ(result.value("closeReason", nlohmann::json()), "");
    runOn(*queue, [this] {
        // A fatal assertion in this lambda leaves only the lambda, but it does keep the lines
        // below from indexing an empty list.
        ASSERT_EQ(sessions.size(), 1u);
        EXPECT_TRUE(sessions[0]->ended);
        EXPECT_EQ(sessions[0]->link->description().find(" (browser)") != std::string::npos, true);
        EXPECT_FALSE(sessions[0]->link->peerFingerprint());
    });
}

TEST_F(WebSocket, ViolationsCloseWithTheirCodeAfterTheBytesBefore) {
    // Without the echo, the closing frame is all that may follow the response headers, so the
    // whole remainder can be compared.
    echo = false;
    startPortal();
    const std::string good = clientFrame(0x82, "seen");
    struct Case {
        std::string name;
        std::string frames;
        std::string closing;
        std::string seen;
    };
    std::string longLength("\x82\xff", 2);
    // Strings holding zero bytes are given an explicit length, since the plain constructor would
    // stop at the first zero. In the reserved bits case, 0xF2 still delivers rsv as binary, while
    // the x under opcode 3 is dropped, leaving rsvseen.
    const std::vector<Case> cases{
        {"unmasked", good + std::string("\x82\x02hi", 4), closeFrame(1002), "seen"},
        {"control frame over 125", good + clientFrame(0x89, std::string(126, 'p')), closeFrame(1002), "seen"},
        {"length over the limit", good + std::string("\x82\xff\x00\x00\x00\x00\x00\x20\x00\x01", 10),
         closeFrame(1009), "seen"},
        {"64-bit length with its top bit", good + std::string("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x05", 10),
         closeFrame(1009), "seen"},
        {"reserved bits and an unknown opcode pass",
         clientFrame(0xF2, "rsv") + clientFrame(0x83, "x") + good + clientFrame(0x88, ""),
         std::string("\x88\x00", 2), "rsvseen"},
        {"close without payload", good + clientFrame(0x88, ""), std::string("\x88\x00", 2), "seen"},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& c = cases[index];
        const auto answer = rawExchange({upgradeRequest(), c.frames}, {{"waitMs", 3000}, {"gapMs", 100}});
        const std::string received = fromHexText(answer.value("received", ""));
        const auto headerEnd = received.find("\r\n\r\n");
        ASSERT_NE(headerEnd, std::string::npos) << c.name;
        // The comparison runs to the end of what was received, so an extra frame before or after
        // the close frame fails it as well. Hex keeps a mismatch readable.
        EXPECT_EQ(toHex(received.substr(headerEnd + 4)), toHex(c.closing)) << c.name;
        EXPECT_FALSE(answer.value("closedAfterMs", nlohmann::json()).is_null()) << c.name;
        runOn(*queue, [&] {
            // Ended sessions stay in the list, so the case at index has its own as the last of
            // index + 1.
            ASSERT_EQ(sessions.size(), index + 1) << c.name;
            EXPECT_EQ(asText(sessions[index]->received), c.seen) << c.name;
            EXPECT_TRUE(sessions[index]->ended) << c.name;
        });
    }
    // The portal must have let go of every upgraded connection, even though the fixture still
    // lists their sessions.
    runOn(*queue, [this] { EXPECT_EQ(portal->upgradedCount(), 0u); });
}

TEST_F(WebSocket, PingsGetOnePongWhileOneIsPending) {
    echo = false;
    startPortal();
    std::string burst;
    for (int i = 0; i < 50; ++i) {
        burst += clientFrame(0x89, "12345678");
    }
    // Fifty pings decoded at once give one pong; a ping after it was written gets its own.
    const auto answer =
        rawExchange({upgradeRequest(), burst, clientFrame(0x89, "12345678"), clientFrame(0x88, "")},
                    {{"waitMs", 3000}, {"gapMs", 300}});
    const std::string received = fromHexText(answer.value("received", ""));
    // Server frames carry no mask, so a pong is 8a 08 followed by the ping's eight bytes as they
    // were sent.
    const std::string pong = std::string("\x8a\x08", 2) + "12345678";
    std::size_t pongs = 0;
    for (auto at = received.find(pong); at != std::string::npos; at = received.find(pong, at + 1)) {
        ++pongs;
    }
    EXPECT_EQ(pongs, 2u);
}

TEST_F(WebSocket, ReceiveAtTheEndTakesWhatIsLeftThenTheEnd) {
    autoReceive = false;
    startPortal();
    rawExchange({upgradeRequest(), clientFrame(0x82, "0123456789"), clientFrame(0x88, "")},
                {{"waitMs", 1000}, {"gapMs", 100}});
    std::shared_ptr<WebSocketLink> link;
    runOn(*queue, [&] {
        ASSERT_EQ(sessions.size(), 1u);
        link = sessions[0]->link;
    });
    // A failed assertion inside the lambda would not have ended the test, so the pointer is
    // checked again before it is used.
    ASSERT_TRUE(link);
    // Nothing is read until someone receives; then the ten bytes are fewer than asked for, and the
    // close frame behind them ends the stream.
    Testing::Mailbox<std::pair<std::string, bool>> received;
    for (int i = 0; i < 2; ++i) {
        // The call asks for at least 16 bytes, yet the end of the stream lets it finish with ten.
        // Both rounds report completion: the first along with the data, the second with nothing.
        // Waiting for each result keeps a single receive outstanding.
        link->receive(16, 64, [&received](Bytes data, bool isComplete, std::error_code) {
            received.push({std::string(asText(data)), isComplete});
        });
        const auto next = received.pop();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->first, i == 0 ? "0123456789" : "");
        EXPECT_TRUE(next->second);
    }
}

// A connection that takes sends as the TLS link does: inline when called on its queue, posted
// there from any other thread. It keeps what it was given, in the order it took it.
class RecordingConnection final : public ByteLink {
public:
    explicit RecordingConnection(SerialQueue& queue) : queue_(queue) {}
    void receive(std::size_t, std::size_t, ReceiveHandler) override {}
    void send(Bytes data, SendHandler handler) override {
        // On the queue's own thread dispatch runs the work before send returns; from elsewhere it
        // only queues it. That difference is what could let a later frame overtake an earlier one.
        // The work holds a plain this, so the connection must outlive it.
        asio::dispatch(queue_.context(),
                       [this, data = std::move(data), handler = std::move(handler)]() mutable {
                           {
                               std::lock_guard lock(mutex);
                               bytes.insert(bytes.end(), data.begin(), data.end());
                           }
                           if (handler) {
                               // The completion is posted after the bytes are stored, so a counted
                               // completion means its data is already recorded. Posting also keeps
                               // the handler from running inside the link's call to send.
                               asio::post(queue_.context(), [handler = std::move(handler)] { handler({}); });
                           }
                       });
    }
    void close() override {}
    std::optional<Fingerprint> peerFingerprint() const override { return std::nullopt; }
    std::string description() const override { return "recording"; }

    // Guards bytes, which the queue appends to and the tests copy out.
    std::mutex mutex;
    Bytes bytes;

private:
    SerialQueue& queue_;
};

// Big frames from one thread, small ones and pongs from the link's queue: the browser must see every
// frame whole, each sender's in the order it sent them.
TEST(WebSocketFrames, LeaveWholeAndInOrderFromEveryThread) {
    auto queue = std::make_shared<SerialQueue>("test.frames");
    auto connection = std::make_shared<RecordingConnection>(*queue);
    auto link = WebSocketLink::make(*queue, connection, {});
    constexpr int bigCount = 60;
    constexpr int smallCount = 3000;
    // Handlers add to this on the queue while the test thread polls it, hence the atomic.
    std::atomic<int> completions = 0;
    std::thread big([&] {
        for (int i = 0; i < bigCount; ++i) {
            // Each big frame is marked twice, by its length and by its first byte, and the rest is
            // filler. A foreign byte inside it or a swapped frame therefore shows up in the
            // decoding below.
            Bytes payload(600000 + static_cast<std::size_t>(i), static_cast<std::uint8_t>('B'));
            payload[0] = static_cast<std::uint8_t>(i);
            link->send(std::move(payload), [&](std::error_code) { ++completions; });
        }
    });
    std::thread poster([&] {
        for (int i = 0; i < smallCount; ++i) {
            // Even numbers go out as data and odd ones as pongs, both carrying the number high
            // byte first: 300 becomes S 01 2c, and 2999 becomes the pong 0b b7. One thread posts
            // them all, so the jobs run in number order.
            queue->post([&, i] {
                if (i % 2 == 0) {
                    link->send(Bytes{static_cast<std::uint8_t>('S'), static_cast<std::uint8_t>(i >> 8),
                                     static_cast<std::uint8_t>(i)},
                               [&](std::error_code) { ++completions; });
                } else {
                    link->writeFrame(WebSocketFrame::pong,
                                     Bytes{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
                                     [&](std::error_code) { ++completions; });
                }
            });
        }
    });
    big.join();
    poster.join();
    // Joining the threads only proves that the work was handed over; the queue may still be
    // running it. The deadline turns a lost completion into a failure instead of a hang.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (completions.load() < bigCount + smallCount && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(completions.load(), bigCount + smallCount);

    Bytes out;
    runOn(*queue, [&] {
        std::lock_guard lock(connection->mutex);
        out = connection->bytes;
    });
    // Strict decoding of server frames: final, unmasked, the shortest length form.
    std::size_t at = 0;
    // The two senders may interleave freely, so each has its own counter and only the order within
    // one sender is checked.
    int nextBig = 0;
    int nextSmall = 0;
    while (at < out.size()) {
        ASSERT_GE(out.size() - at, 2u);
        const std::uint8_t first = out[at];
        const std::uint8_t second = out[at + 1];
        // The mask 0xF0 covers the final bit and the three reserved bits, so anything but 8 in the
        // upper half fails.
        ASSERT_EQ(first & 0xF0, 0x80) << "at " << at;
        ASSERT_EQ(second & 0x80, 0) << "masked at " << at;
        std::size_t length = second & 0x7F;
        std::size_t head = 2;
        if (length == 126) {
            ASSERT_GE(out.size() - at, 4u);
            length = (std::size_t{out[at + 2]} << 8) | out[at + 3];
            ASSERT_GE(length, 126u);
            head = 4;
        } else if (length == 127) {
            ASSERT_GE(out.size() - at, 10u);
            // The eight length bytes are folded in from the highest down. The first big frame ends
            // its header with 09 27 c0, which gives 600000.
            length = 0;
            for (int i = 0; i < 8; ++i) {
                length = (length << 8) | out[at + 2 + static_cast<std::size_t>(i)];
            }
            ASSERT_GT(length, 65535u);
            head = 10;
        }
        ASSERT_GE(out.size() - at - head, length) << "at " << at;
        const auto payload = std::span(out).subspan(at + head, length);
        const int opcode = first & 0x0F;
        // Length alone separates the senders here, as small data frames have exactly three bytes.
        if (opcode == WebSocketFrame::binary && length > 3) {
            ASSERT_EQ(length, 600000u + static_cast<std::size_t>(nextBig)) << "at " << at;
            ASSERT_EQ(payload[0], static_cast<std::uint8_t>(nextBig));
            ASSERT_TRUE(
                std::all_of(payload.begin() + 1, payload.end(), [](std::uint8_t b) { return b == 'B'; }));
            ++nextBig;
        } else if (opcode == WebSocketFrame::binary) {
            ASSERT_EQ(length, 3u);
            ASSERT_EQ(payload[0], 'S');
            ASSERT_EQ((payload[1] << 8) | payload[2], nextSmall);
            ++nextSmall;
        } else {
            ASSERT_EQ(opcode, WebSocketFrame::pong) << "at " << at;
            ASSERT_EQ(length, 2u);
            // Pongs share the counter with small data frames, so a pong that overtakes data, or
            // the reverse, breaks the sequence.
            ASSERT_EQ((payload[0] << 8) | payload[1], nextSmall);
            ++nextSmall;
        }
        at += head + length;
    }
    // The loop can only judge frames that are present; these totals catch any missing from the
    // end.
    EXPECT_EQ(nextBig, bigCount);
    EXPECT_EQ(nextSmall, smallCount);
    // The test's reference is given up on the queue, where the link does its work.
    runOn(*queue, [&] { link.reset(); });
}

}  // namespace
}  // namespace Pravio

namespace Pravio {
namespace {

// A frame queued from another thread goes first even when the next one is queued on the link's own
// queue while the first still waits there.
TEST(WebSocketFrames, OneQueuedOnTheQueueFollowsOneQueuedBeforeFromAnotherThread) {
    auto queue = std::make_shared<SerialQueue>("test.frames");
    auto connection = std::make_shared<RecordingConnection>(*queue);
    auto link = WebSocketLink::make(*queue, connection, {});
    std::promise<void> firstQueued;
    std::atomic<int> completions = 0;
    // This job holds the queue until the first send has returned, so whatever that send left there
    // has to wait behind it. The second send then runs on the queue itself and would come out
    // first if the link wrote it at once.
    queue->post([&, queued = firstQueued.get_future().share()] {
        queued.wait();
        link->send(Bytes{'B'}, [&](std::error_code) { ++completions; });
    });
    // This send must return without waiting for the queue, because the job there is released only
    // by the next statement.
    link->send(Bytes{'A'}, [&](std::error_code) { ++completions; });
    firstQueued.set_value();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (completions.load() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    ASSERT_EQ(completions.load(), 2);
    Bytes out;
    runOn(*queue, [&] {
        std::lock_guard lock(connection->mutex);
        out = connection->bytes;
    });
    // Each one-byte payload makes a three-byte frame, and A must come before B in the order the
    // sends were made.
    EXPECT_EQ(out, (Bytes{0x82, 0x01, 'A', 0x82, 0x01, 'B'}));
    runOn(*queue, [&] { link.reset(); });
}

}  // namespace
}  // namespace Pravio
