/*
 * Turns points and rectangles into log text and tells whether input is to be logged.
 */
#include "host/service/InputLog.h"

#include <cstdlib>
#include <sstream>
#include <string_view>

namespace Pravio {
namespace {

std::string decimal(double value) {
    std::ostringstream out;
    out << value;
    std::string text = out.str();
    // A whole number prints without a fraction, so 3 becomes "3.0"; 0.5, 1e+06, inf and nan each
    // hold one of these characters and stay as they are.
    if (text.find_first_of(".einf") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

bool logInputEnabled() {
    static const bool enabled = [] {
        // Only the exact value "1" turns it on.
        const char* value = std::getenv("PRAVIO_LOG_INPUT");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return enabled;
}

std::string describe(ScreenPoint p) {
    return "(" + decimal(p.x) + ", " + decimal(p.y) + ")";
}

std::string describe(const ScreenRect& r) {
    return "(" + decimal(r.x) + ", " + decimal(r.y) + ", " + decimal(r.width) + ", " + decimal(r.height) +
           ")";
}

}  // namespace Pravio
