#include "host/service/ServerPortal.h"

namespace Pravio {

// Filled in by the web portal; until then a server runs without one.
std::unique_ptr<ServerPortal> ServerPortal::makeWeb(Settings) {
    return nullptr;
}

}  // namespace Pravio
