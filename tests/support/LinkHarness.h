#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "shared/base/SerialQueue.h"
#include "shared/net/Reader.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/Protocol.h"

namespace Pravio::Testing {

// Hands values from a queue's thread to the test thread; pop gives up after a bounded wait so a
// test that never sees what it expects fails instead of hanging.
template <class T>
class Mailbox {
public:
    void push(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }

    std::optional<T> pop(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return !values_.empty(); })) {
            return std::nullopt;
        }
        T value = std::move(values_.front());
        values_.pop_front();
        return value;
    }

    std::deque<T> drain() {
        std::lock_guard lock(mutex_);
        return std::exchange(values_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> values_;
};

struct LinkResult {
    std::shared_ptr<TCPLink> link;
    std::error_code error;
};

// Accepts TLS connections on 127.0.0.1 at a free port (or the given one); every handshake's outcome
// lands in accepted.
// Destruction stops accepting and closes the links nobody took.
class TestListener {
public:
    TestListener(SerialQueue& queue, std::shared_ptr<TLSContext> tls,
                 TCPLink::Duration timeout = TCPLink::connectTimeout, std::uint16_t port = 0);
    ~TestListener();

    asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
    std::optional<LinkResult> next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return state_->accepted.pop(timeout);
    }

private:
    struct State {
        std::optional<asio::ip::tcp::acceptor> acceptor;
        std::shared_ptr<TLSContext> tls;
        TCPLink::Duration timeout;
        Mailbox<LinkResult> accepted;
    };
    static void acceptNext(const std::shared_ptr<State>& state);

    SerialQueue& queue_;
    std::shared_ptr<State> state_;
    asio::ip::tcp::endpoint endpoint_;
};

LinkResult dialAndWait(SerialQueue& queue, const asio::ip::tcp::endpoint& endpoint,
                       std::shared_ptr<TLSContext> tls, TCPLink::Duration timeout = TCPLink::connectTimeout);

struct Received {
    Header header;
    Bytes body;
};

// Reads whole messages from a link through a Reader started on the link's queue.
class MessageSink {
public:
    MessageSink(SerialQueue& queue, std::shared_ptr<ByteLink> link, std::int64_t limit = maxMessageBody);
    ~MessageSink();

    std::shared_ptr<Mailbox<Received>> messages = std::make_shared<Mailbox<Received>>();
    std::shared_ptr<Mailbox<Reader::End>> ends = std::make_shared<Mailbox<Reader::End>>();

private:
    SerialQueue& queue_;
    std::shared_ptr<Reader> reader_;
};

// Runs work on queue and waits for it, so a test can touch a queue's objects in order.
void runOn(SerialQueue& queue, std::function<void()> work);

}  // namespace Pravio::Testing
