#pragma once

#include <filesystem>

namespace Pravio {

// For test runs with accessibility on, which force Qt's on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON): on
// a thread of its own, looks on the accessibility bus (found through the session bus, as Qt finds
// it) for this process's application for up to 30 s, and writes into `folder` what it found
// ("accessibility-<pid>.txt": "registered", or why not once 5 s passed without; at once when Qt's
// accessibility isn't forced on).
void noteAccessibleRegistration(std::filesystem::path folder);

}  // namespace Pravio
