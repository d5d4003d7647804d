#include "shared/base/AccessibleRegistration.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Pravio {

void noteAccessibleRegistration(std::filesystem::path folder) {
    const auto pid = std::to_string(::getpid());
    if (!std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
        std::ofstream(folder / ("accessibility-" + pid + ".txt"))
            << "not forced on: QT_LINUX_ACCESSIBILITY_ALWAYS_ON is not set\n";
        return;
    }
    // Judged from outside (the hang watch's runner): a thread of ours asking D-Bus would read the
    // environment on every call while a test may be changing it.
    std::ofstream(folder / ("accessibility-" + pid + ".wanted"));
}

}  // namespace Pravio
