#pragma once

#include <chrono>
#include <functional>

namespace Pravio::Testing {

// The one QApplication of the test program, made on first use on the offscreen platform unless
// the environment names another; never destroyed, like the program's own.
void ensureApplication();

// Runs the event loop until `done` holds or `limit` has passed; whether it held.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace Pravio::Testing
