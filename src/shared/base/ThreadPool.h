#pragma once

#include <boost/asio/thread_pool.hpp>
#include <memory>

#include "shared/base/Executor.h"

namespace Pravio {

// The global queues: one shared pool for work that needs no order (pairing proofs, application
// scans, repeated key-frame requests).
boost::asio::thread_pool& globalPool();

// The same pool as an Executor, handed to whoever posts such work so tests can pass a manual one.
// Unlike a serial queue its tasks may run at the same time and in any order. Never destroyed.
const std::shared_ptr<Executor>& globalQueue();

}  // namespace Pravio
