#pragma once

#include <string>
#include <string_view>

namespace Pravio::HTTPResponse {

// A whole response with the portal's fixed header lines; the connection closes after it.
std::string bytes(std::string_view status, std::string_view contentType, std::string_view body);

// The port-80 answer that sends a browser to the HTTPS address. `location` must hold no control
// characters (the caller encodes the path).
std::string redirect(std::string_view location);

}  // namespace Pravio::HTTPResponse
