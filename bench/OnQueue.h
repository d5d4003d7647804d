#pragma once

#include <future>
#include <type_traits>

#include "shared/base/SerialQueue.h"

namespace Pravio::Bench {

// Runs `work` on `queue` and hands back what it returned, once it has run.
template <class F>
auto onQueue(SerialQueue& queue, F work) {
    std::promise<decltype(work())> done;
    queue.post([&] {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            done.set_value();
        } else {
            done.set_value(work());
        }
    });
    return done.get_future().get();
}

}  // namespace Pravio::Bench
