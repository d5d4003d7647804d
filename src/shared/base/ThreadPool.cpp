#include "shared/base/ThreadPool.h"

#include <algorithm>
#include <thread>

#include "shared/base/NoDestructor.h"

namespace Pravio {

boost::asio::thread_pool& globalPool() {
    static NoDestructor<boost::asio::thread_pool> pool(
        std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    return *pool;
}

}  // namespace Pravio
