/*
 * Turns readability of the X connection's socket into a callback, one per arm(), with a shared
 * flag that both marks a wait in progress and shows whether the watch still exists.
 */
#include "host/x11/X11EventWatch.h"

namespace Pravio::X11 {

X11EventWatch::X11EventWatch(boost::asio::io_context& context, const X11Connection& connection,
                             std::function<void()> readable)
    : socket_(context, xcb_get_file_descriptor(connection.get())), readable_(std::move(readable)) {}

X11EventWatch::~X11EventWatch() {
    // The connection owns the descriptor and closes it.
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    // Without the release, the stream descriptor's destructor would close the connection's socket.
    socket_.release();
}

void X11EventWatch::arm() {
    if (*waiting_) {
        return;
    }
    *waiting_ = true;
    socket_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                       [waiting = std::weak_ptr<bool>(waiting_),
                        readable = readable_](const boost::system::error_code& error) {
                           const std::shared_ptr<bool> still = waiting.lock();
                           if (!still || error) {
                               return;
                           }
                           *still = false;
                           // The flag is cleared first, so the callback may call arm() itself.
                           readable();
                       });
}

}  // namespace Pravio::X11
