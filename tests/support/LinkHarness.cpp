/*
 * Lets a test's thread work with links that belong to a SerialQueue: work goes to the queue
 * through runOn, and results come back through mailboxes. TestListener keeps accepting and stores
 * handshake outcomes, dialAndWait turns a dial into a blocking call, and MessageSink passes on
 * what a Reader delivers. The callbacks hold shared pointers to the state or mailboxes, not to the
 * objects, so a late completion still finds live memory.
 */
#include "support/LinkHarness.h"

#include <future>
#include <stdexcept>

#include "shared/wire/Protocol.h"

namespace Pravio::Testing {

using tcp = asio::ip::tcp;

TestListener::TestListener(SerialQueue& queue, std::shared_ptr<TLSContext> tls, TCPLink::Duration timeout,
                           std::uint16_t port)
    : queue_(queue), state_(std::make_shared<State>()) {
    std::error_code error;
    state_->acceptor =
        TCPLink::listen(queue, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
    if (!state_->acceptor) {
        throw std::runtime_error("cannot listen: " + error.message());
    }
    // Read back from the acceptor because with port 0 the system picks the port.
    endpoint_ = state_->acceptor->local_endpoint();
    state_->tls = std::move(tls);
    state_->timeout = timeout;
    // Accepting starts last, since its callbacks read tls and timeout from the state.
    runOn(queue_, [state = state_] { acceptNext(state); });
}

TestListener::~TestListener() {
    runOn(queue_, [state = state_] {
        // The acceptor closes before the drain: a handshake that finishes later sees it closed and
        // closes its own link, while links already in the mailbox are closed here.
        state->acceptor->close();
        for (auto& result : state->accepted.drain()) {
            if (result.link) {
                result.link->close();
            }
        }
    });
}

void TestListener::acceptNext(const std::shared_ptr<State>& state) {
    state->acceptor->async_accept([state](const boost::system::error_code& error, tcp::socket socket) {
        // Closing aborts a pending accept, and the is_open test covers one that had already
        // completed. After other errors the loop goes on with the next connection.
        if (error == asio::error::operation_aborted || !state->acceptor->is_open()) {
            return;
        }
        if (!error) {
            TCPLink::accept(
                std::move(socket), state->tls,
                [state](std::shared_ptr<TCPLink> link, std::error_code failure) {
                    // A handshake that ends after the listener is gone has nobody to take its link.
                    if (!state->acceptor->is_open()) {
                        if (link) {
                            link->close();
                        }
                        return;
                    }
                    state->accepted.push({std::move(link), failure});
                },
                state->timeout);
        }
        // This does not wait for the handshake, so a slow client does not hold up the next one.
        acceptNext(state);
    });
}

LinkResult dialAndWait(SerialQueue& queue, const tcp::endpoint& endpoint, std::shared_ptr<TLSContext> tls,
                       TCPLink::Duration timeout) {
    auto result = std::make_shared<Mailbox<LinkResult>>();
    TCPLink::dial(
        queue, endpoint, std::move(tls),
        [result](std::shared_ptr<TCPLink> link, std::error_code error) {
            result->push({std::move(link), error});
        },
        timeout);
    auto got = result->pop(std::chrono::seconds(15));
    if (!got) {
        throw std::runtime_error("dial never completed");
    }
    return std::move(*got);
}

MessageSink::MessageSink(SerialQueue& queue, std::shared_ptr<ByteLink> link, std::int64_t limit)
    : queue_(queue) {
    reader_ = Reader::make(
        std::move(link), [limit](const Header&) { return limit; },
        [messages = messages](const Header& header, Bytes body) {
            messages->push({header, std::move(body)});
        },
        [ends = ends](const Reader::End& end) { ends->push(end); });
    runOn(queue_, [reader = reader_] { reader->start(); });
}

MessageSink::~MessageSink() {
    runOn(queue_, [reader = reader_] { reader->stop(); });
}

void runOn(SerialQueue& queue, std::function<void()> work) {
    // On the queue's own thread, posting and then waiting would block the very thread that has to
    // run the work.
    if (queue.isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    queue.post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace Pravio::Testing
