#pragma once

#include <functional>
#include <memory>

namespace Pravio {

class AppChanges;
class Defaults;
class HostController;
class QtMainQueue;
class Viewer;

// The program's shared objects, made once by the application and handed to every view.
struct AppServices {
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<QtMainQueue> main;
    std::shared_ptr<HostController> host;
    std::shared_ptr<Viewer> viewer;
    // One notice per event-loop turn for any change of the host, the viewer or a view's own.
    AppChanges* changes = nullptr;
    // The Quit routine: disconnects the viewer's links, then quits the host, which ends the
    // program. SIGINT and SIGTERM run it too.
    std::function<void()> quit;
};

}  // namespace Pravio
