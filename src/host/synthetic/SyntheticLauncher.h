#pragma once

#include <memory>

#include "host/control/Launcher.h"

namespace Pravio {

class SyntheticHost;

// Launching on the synthetic desktop: a new window of a listed application, there at once.
class SyntheticLauncher final : public Launcher {
public:
    explicit SyntheticLauncher(std::shared_ptr<SyntheticHost> host);
    void launch(std::string_view appID, Answer answer) override;

private:
    std::shared_ptr<SyntheticHost> host_;
};

}  // namespace Pravio
