/*
 * Filters a built-in codec list by an environment variable; the result keeps the variable's order,
 * not the built-in one.
 */
#include "viewing/OfferedCodecs.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace Pravio {

std::vector<std::string> offeredCodecs() {
    std::vector<std::string> all{"hevc", "h264"};
    const char* value = std::getenv("PRAVIO_VIEWER_CODECS");
    if (!value) {
        return all;
    }
    std::vector<std::string> chosen;
    std::string_view rest(value);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string name(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        // Unknown and repeated names are skipped. The match is exact, so "h264, hevc" gives only
        // h264: the second name keeps its leading space.
        if (std::find(all.begin(), all.end(), name) != all.end() &&
            std::find(chosen.begin(), chosen.end(), name) == chosen.end()) {
            chosen.push_back(name);
        }
    }
    return chosen.empty() ? all : chosen;
}

}  // namespace Pravio
