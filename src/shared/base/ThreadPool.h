#pragma once

#include <boost/asio/thread_pool.hpp>

namespace Pravio {

// The global queues: one shared pool for work that needs no order (pairing proofs, application
// scans, repeated key-frame requests).
boost::asio::thread_pool& globalPool();

}  // namespace Pravio
