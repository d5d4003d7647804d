/*
 * Looks the name up on the first call and gives later callers a copy.
 */
#include "viewing/GreetingName.h"

#include "shared/base/ComputerName.h"
#include "shared/base/NoDestructor.h"

namespace Pravio {

std::string greetingName() {
    static NoDestructor<std::string> name(computerName().value_or(std::string(unnamedComputer)));
    return *name;
}

}  // namespace Pravio
