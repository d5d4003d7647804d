#pragma once

#include <functional>
#include <future>

#include "shared/base/BlockingCall.h"
#include "shared/base/SerialQueue.h"

namespace Pravio::Testing {

// Runs `work` on a queue's thread marked as the main queue's, as the program's event loop is, and
// waits for it.
inline void onMarkedMain(const std::function<void()>& work) {
    SerialQueue main("test.main");
    std::promise<void> done;
    main.post([&] {
        BlockingCall::markMainThread();
        work();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace Pravio::Testing
