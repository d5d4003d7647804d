#pragma once

#include <memory>

#include "host/control/WindowActions.h"

namespace Pravio {

class SyntheticHost;

// Window actions on the synthetic desktop, carried out at once.
class SyntheticWindowActions final : public WindowActions {
public:
    explicit SyntheticWindowActions(std::shared_ptr<SyntheticHost> host);
    bool perform(std::string_view action, std::uint32_t windowID) override;

private:
    std::shared_ptr<SyntheticHost> host_;
};

}  // namespace Pravio
