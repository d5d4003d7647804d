#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <functional>
#include <memory>

#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

// Waits on an X connection's socket on a capture's own queue, so that a capture looks as soon as the
// server has written instead of polling. One wait at a time: its callback runs on the context's
// thread once the socket has something to read, and arm() starts the next wait. A wait still in
// flight when the watch goes calls nothing. Goes before its connection, which owns the descriptor.
class X11EventWatch final {
public:
    X11EventWatch(boost::asio::io_context& context, const X11Connection& connection,
                  std::function<void()> readable);
    ~X11EventWatch();
    X11EventWatch(const X11EventWatch&) = delete;
    X11EventWatch& operator=(const X11EventWatch&) = delete;

    void arm();

private:
    boost::asio::posix::stream_descriptor socket_;
    const std::function<void()> readable_;
    // Shared with the wait in flight, which may complete after the watch went.
    const std::shared_ptr<bool> waiting_ = std::make_shared<bool>(false);
};

}  // namespace Pravio::X11
