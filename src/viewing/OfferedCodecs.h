#pragma once

#include <string>
#include <vector>

namespace Pravio {

// The codecs the viewer's greetings offer: ["hevc", "h264"]. For the benchmarks, which compare the
// codecs on the same host, PRAVIO_VIEWER_CODECS may name a part of them (comma-separated); a value
// that names none of them leaves the list as it is.
std::vector<std::string> offeredCodecs();

}  // namespace Pravio
