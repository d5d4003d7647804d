/*
 * Lets tests drive a ClientSession by hand and look at both of its sides. SessionRig feeds framed
 * messages into a link, the session handles them on manual queues, and its reports to the host end
 * up as events in RecordingHost while its replies collect in the link's `sent` list. HeldLink can
 * stand in for the plain MemoryLink when writes should stay unfinished until the test completes
 * them. Work posted to the manual queues takes effect only once the rig settles, whereas
 * RecordingHost also locks and waits so that it can serve tests with real threads.
 */
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/service/ClientSession.h"
#include "host/service/SessionHost.h"
#include "shared/identity/Identity.h"
#include "shared/identity/P256Key.h"
#include "shared/messages/Input.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Header.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"
#include "support/ManualExecutor.h"
#include "support/MemoryLink.h"

namespace Pravio::Testing {

// Makes a new key on each call, so two rigs do not share an identity by default. release() gives
// up the key's ownership and the shared pointer takes it over, with EVP_PKEY_free as its deleter.
// If no identity can be made, an empty one is returned instead of failing the test.
inline Identity makeHostIdentity() {
    return Identity::make(std::shared_ptr<EVP_PKEY>(P256Key::generate().release(), EVP_PKEY_free))
        .value_or(Identity{});
}

// One report to the host. Fields that a kind does not use keep their defaults: "message" fills
// type, stream and body, "input" fills type, stream and input, and "gone" and "forget" carry
// nothing but their kind.
struct HostEvent {
    std::string kind;  // "hello", "pair", "message", "input", "gone", "forget"
    MessageType type{};
    std::uint16_t stream = 0;
    Bytes body;
    std::string text;  // the greeting's name, or the pair proof
    Input input{};     // what an input report carried
};

// The session's owner in tests: records every report; safe to read from the test thread while
// the main queue is a real thread.
class RecordingHost final : public SessionHost {
public:
    // Runs on the main queue for each greeting, after it was recorded (the test's answer, such as
    // a welcome). By default the greeting is stored on the session as the host controller does.
    std::function<void(const std::shared_ptr<ClientSession>&, const Greeting&)> onHello =
        [](const std::shared_ptr<ClientSession>& session, const Greeting& greeting) {
            session->setHello(greeting);
        };
    // Empty by default. It is called after "gone" was recorded, so a thread woken by waitFor may
    // run before this handler has finished.
    std::function<void(const std::shared_ptr<ClientSession>&)> onGone;

    void handleHello(const std::shared_ptr<ClientSession>& session, const Greeting& greeting) override {
        record({"hello", MessageType::greet, 0, {}, greeting.name});
        // An emptied handler leaves only the record: the session is then never given its greeting
        // by this host.
        if (onHello) {
            onHello(session, greeting);
        }
    }
    void handlePair(const std::shared_ptr<ClientSession>&, const std::string& proof) override {
        record({"pair", MessageType::pair, 0, {}, proof});
    }
    // The paired client's messages are recorded as "message" with their type, stream and body as
    // the session decoded it, written again.
    void handleLaunchApp(const std::shared_ptr<ClientSession>&, const LaunchApp& request) override {
        // The body is encoded anew from the decoded request, so spacing and key order may differ
        // from what the client sent. Tests do better to decode it than to compare it with their
        // input.
        recordMessage(MessageType::launchApp, 0, encodeJSON(request));
    }
    void handleWindowAction(const std::shared_ptr<ClientSession>&, const WindowAction& request) override {
        recordMessage(MessageType::windowAction, 0, encodeJSON(request));
    }
    void handleClipboard(const std::shared_ptr<ClientSession>&, const Clipboard& clipboard) override {
        recordMessage(MessageType::clipboard, 0, encodeJSON(clipboard));
    }
    void handleOpenStream(const std::shared_ptr<ClientSession>&, std::uint16_t stream,
                          const OpenStream& request) override {
        recordMessage(MessageType::openStream, stream, encodeJSON(request));
    }
    void handleUpdateStream(const std::shared_ptr<ClientSession>&, std::uint16_t stream,
                            const UpdateStream& update) override {
        recordMessage(MessageType::updateStream, stream, encodeJSON(update));
    }
    void handleCloseStream(const std::shared_ptr<ClientSession>&, std::uint16_t stream) override {
        // Nothing but the stream number is handed over for this request, so the body stays empty.
        recordMessage(MessageType::closeStream, stream, "");
    }
    void handleRequestKeyframe(const std::shared_ptr<ClientSession>&, std::uint16_t stream) override {
        recordMessage(MessageType::requestKeyframe, stream, "");
    }
    void handleInput(const std::shared_ptr<ClientSession>&, std::uint16_t stream,
                     const Input& input) override {
        // Input has a kind of its own and is kept as decoded, so it does not add to
        // count("message") and its body is empty.
        record({"input", MessageType::input, stream, {}, {}, input});
    }
    void sessionGone(const std::shared_ptr<ClientSession>& session) override {
        record({"gone", {}, 0, {}, {}});
        if (onGone) {
            onGone(session);
        }
    }
    void handleForget(const std::shared_ptr<ClientSession>&) override { record({"forget", {}, 0, {}, {}}); }

    // Returns a copy made under the lock, so a caller can walk through it while the main queue
    // goes on recording. kinds() and count() build on this and hold no lock while they loop.
    std::vector<HostEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& event : events()) {
            out.push_back(event.kind);
        }
        return out;
    }
    int count(const std::string& kind) const {
        int n = 0;
        for (const auto& event : events()) {
            n += event.kind == kind ? 1 : 0;
        }
        return n;
    }
    // Waits (bounded) until `kind` has been reported `times` times.
    bool waitFor(const std::string& kind, int times = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        // The predicate reads `events_` directly because the lock is already held here; calling
        // count() or events() would lock the same mutex again. Events are never removed, so
        // earlier reports count too: with two "gone" already recorded, waiting for two returns at
        // once. A timeout gives false.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            int n = 0;
            for (const auto& event : events_) {
                n += event.kind == kind ? 1 : 0;
            }
            return n >= times;
        });
    }

private:
    void recordMessage(MessageType type, std::uint16_t stream, std::string_view body) {
        record({"message", type, stream, Bytes(body.begin(), body.end()), {}});
    }
    // Each handler's report comes through here. All waiters are woken because each may be waiting
    // for another kind or number.
    void record(HostEvent event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    // Mutable, like the condition variable, so that the const readers can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<HostEvent> events_;
};

struct SentMessage {
    Header header;
    Bytes body;
    MessageType type() const { return static_cast<MessageType>(header.rawType); }
    std::string text() const { return std::string(asText(body)); }
};

// Splits a sent message into header and body. A message shorter than a header gives a default
// header and an empty body, because the start of the body is capped at the message's end. Whatever
// follows the header is taken as the body, without comparing it with the length the header states.
inline SentMessage decodeSent(const Bytes& message) {
    SentMessage sent{Header::decode(message).value_or(Header{}), {}};
    sent.body.assign(message.begin() + static_cast<std::ptrdiff_t>(std::min(message.size(), headerSize)),
                     message.end());
    return sent;
}

// A link whose writes the test completes itself, so bytes stay in flight as long as it wants;
// its incoming side is a MemoryLink.
class HeldLink final : public ByteLink {
public:
    // Keeps only a reference to the executor, which therefore has to outlive the link. Completions
    // and the incoming side use the same one.
    explicit HeldLink(Executor& executor) : executor_(executor), incoming(executor) {}

    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override {
        incoming.receive(minimum, maximum, std::move(handler));
    }
    // The bytes are recorded at once, while the handler is put aside. To the session the write is
    // still unfinished, yet tests can already read it in `sent`.
    void send(Bytes data, SendHandler handler) override {
        std::lock_guard lock(mutex_);
        sent.push_back(data);
        held_.push_back({data.size(), std::move(handler)});
    }
    void close() override {
        // Writes still held stay held: closing does not call their handlers, and complete() can
        // still finish them afterwards.
        closed = true;
        incoming.close();
    }
    // Tests choose the peer's fingerprint by setting it on `incoming`.
    std::optional<Fingerprint> peerFingerprint() const override { return incoming.fingerprint; }
    std::string description() const override { return name; }

    // Completes the oldest `count` writes (all when none is given).
    void complete(std::optional<std::size_t> count = std::nullopt) {
        // Handlers are moved out under the lock and posted after it is released. They run when the
        // executor does, not inside this call, so with a manual queue the test has to settle
        // before it sees their effect.
        std::vector<SendHandler> done;
        {
            std::lock_guard lock(mutex_);
            // Capped at what is held: with three writes waiting, a count of 2 leaves one, a count
            // of 5 completes all three, and a count of 0 completes none.
            const std::size_t n = std::min(count.value_or(held_.size()), held_.size());
            for (std::size_t i = 0; i < n; ++i) {
                done.push_back(std::move(held_[i].handler));
            }
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
        }
        for (auto& handler : done) {
            // A write sent without a handler still uses up one of the count; there is just nobody
            // to tell.
            if (handler) {
                executor_.post([handler = std::move(handler)] { handler({}); });
            }
        }
    }
    std::size_t heldCount() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Looks through everything ever sent, in sending order, whether or not the write has been
    // completed.
    std::vector<SentMessage> sentOf(MessageType type) {
        std::lock_guard lock(mutex_);
        std::vector<SentMessage> out;
        for (const auto& message : sent) {
            auto decoded = decodeSent(message);
            if (decoded.type() == type) {
                out.push_back(std::move(decoded));
            }
        }
        return out;
    }

    std::vector<Bytes> sent;
    bool closed = false;
    std::string name = "held";

private:
    struct Held {
        std::size_t size;
        SendHandler handler;
    };
    Executor& executor_;
    std::mutex mutex_;
    std::vector<Held> held_;

public:
    MemoryLink incoming;
};

// One session on manual queues: nothing runs until the test settles or advances them, and both
// share the fake clock of the session queue.
template <class Link>
struct SessionRig {
    // The queues come before the link because the link's initializer dereferences `queue`. Members
    // go in reverse order, so the rig also lets go of the link before the queues.
    std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    std::shared_ptr<Link> link = std::make_shared<Link>(*queue);
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<ClientSession> session;

    explicit SessionRig(Identity identity = makeHostIdentity()) {
        session = ClientSession::make(link, {queue, main}, std::move(identity));
        // The host is set before the session starts, so no report can come before there is
        // somebody to receive it. Settling then runs what starting has posted, and the test begins
        // with an idle session.
        session->setHost(host);
        session->start();
        settle();
    }
    ~SessionRig() {
        // Closing may post more work, and settling runs it while the host, the link and both
        // queues still exist.
        session->close();
        settle();
    }

    void settle() {
        // Work on one queue can post to the other, so both are run again until a whole round finds
        // nothing. The sum makes both run in every round, where a short-circuiting "or" could skip
        // the second. A task that keeps posting itself would keep this from ending.
        while (queue->runPending() + main->runPending() > 0) {
        }
    }
    // Moves both clocks together, settling after each step of at most 100 ms.
    void advance(std::chrono::milliseconds by) {
        while (by.count() > 0) {
            // 250 ms become steps of 100, 100 and 50. Settling between them lets a timer's
            // follow-up work run, and set new timers, before time moves on. Zero or a negative
            // duration does nothing.
            const auto step = std::min(by, std::chrono::milliseconds(100));
            queue->advance(step);
            main->advance(step);
            settle();
            by -= step;
        }
    }
    MemoryLink& incoming() {
        // The choice has to be made at compile time, since a MemoryLink has no `incoming` member
        // and the first branch would not compile for it.
        if constexpr (std::is_same_v<Link, HeldLink>) {
            return link->incoming;
        } else {
            return *link;
        }
    }
    void feed(MessageType type, std::uint16_t stream, ByteView body) {
        // The message goes in as if the client had sent it. After settling, its reports and
        // replies can be checked as soon as this returns.
        incoming().feed(frame(type, stream, false, body));
        settle();
    }
    void feed(MessageType type, std::uint16_t stream, std::string_view json) {
        // The text is passed on byte for byte and not parsed here, so a test can also feed
        // malformed JSON.
        feed(type, stream, asBytes(json));
    }
    std::vector<SentMessage> sent() {
        std::vector<SentMessage> out;
        // Read without a lock, which works because the rig's queues run only when the test runs
        // them. The list is not cleared, so each call decodes everything since the session
        // started.
        for (const auto& message : link->sent) {
            out.push_back(decodeSent(message));
        }
        return out;
    }
    std::vector<SentMessage> sentOf(MessageType type) {
        std::vector<SentMessage> out;
        for (auto& message : sent()) {
            if (message.type() == type) {
                out.push_back(message);
            }
        }
        return out;
    }
    // Marks the session paired on the main queue, as the host controller does.
    void pair() {
        session->setPaired(true);
        settle();
    }
};

}  // namespace Pravio::Testing
