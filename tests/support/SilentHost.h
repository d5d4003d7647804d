#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pravio::Testing {

namespace asio = boost::asio;

// A host that hangs: it takes TCP connections on 127.0.0.1 and never answers their TLS.
class SilentHost {
public:
    SilentHost() { acceptor_.non_blocking(true); }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Takes the connections that have arrived; how many it has had.
    std::size_t dials() {
        for (;;) {
            boost::system::error_code error;
            asio::ip::tcp::socket socket = acceptor_.accept(error);
            if (error) {
                return taken_.size();
            }
            taken_.push_back(std::move(socket));
        }
    }

    // Gone: the connections it took end, and later dials are refused.
    void stop() {
        taken_.clear();
        acceptor_.close();
    }

private:
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_{context_, {asio::ip::make_address("127.0.0.1"), 0}};
    std::vector<asio::ip::tcp::socket> taken_;
};

}  // namespace Pravio::Testing
