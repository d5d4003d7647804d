#pragma once

#include <filesystem>

namespace Pravio {

// For test runs with accessibility on, which force Qt's on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON): asks
// the hang watch's runner to look on the accessibility bus for this process's application, by
// writing "accessibility-<pid>.wanted" into `folder`; the runner writes "accessibility-<pid>.txt"
// ("registered", or why not once 5 s passed without). When Qt's accessibility isn't forced on, the
// note says so at once.
void noteAccessibleRegistration(std::filesystem::path folder);

}  // namespace Pravio
