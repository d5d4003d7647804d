#include "host/service/HostController.h"

namespace Pravio {

std::shared_ptr<HostController> HostController::make(Setup setup) {
    return std::shared_ptr<HostController>(new HostController(std::move(setup)));
}

HostController::HostController(Setup setup)
    : main_(setup.main),
      global_(setup.global),
      defaults_(setup.defaults),
      mode_(setup.mode),
      portSetting_(setup.portSetting),
      setup_(std::move(setup)),
      gate_(setup_.clock, setup_.newCode) {
    desktop_ = setup_.desktop;
    makeDesktopParts();
}

HostController::~HostController() = default;

}  // namespace Pravio
