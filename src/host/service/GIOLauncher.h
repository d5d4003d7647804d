#pragma once

#include "host/control/Launcher.h"

namespace Pravio {

// Launching on a real desktop: the installed application's desktop file, through AppLauncher.
// The controller's launcher wherever the platform brings none of its own.
class GIOLauncher final : public Launcher {
public:
    Result launch(std::string_view appID) override;
};

}  // namespace Pravio
