/*
 * Runs avahi-browse and picks out the lines of its output that carry a given service name.
 * browseResolved starts the tool again until lineNaming finds the name, and lineNaming searches
 * for the form escapedLabel gives, because that is how the tool prints names.
 */
#include "support/AvahiBrowse.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "support/ToolProcess.h"

namespace Pravio::Testing {

std::string escapedLabel(const std::string& name) {
    std::string escaped;
    for (unsigned char c : name) {
        if (c == '.' || c == '\\') {
            escaped += '\\';
            escaped += static_cast<char>(c);
        } else if (std::isalnum(c) || c == '-' || c == '_') {
            escaped += static_cast<char>(c);
        } else {
            char code[8];
            // The byte is unsigned, so the number is never negative: a space becomes \032, and a
            // byte of 195 becomes \195.
            std::snprintf(code, sizeof code, "\\%03u", c);
            escaped += code;
        }
    }
    return escaped;
}

std::optional<std::string> lineNaming(const std::vector<std::string>& lines, const std::string& name) {
    // The semicolons make the whole field match: "Desk" is not found in ";Desk\0322;". A semicolon
    // inside a name is escaped as \059, so it cannot pass for a field's border.
    const std::string field = ";" + escapedLabel(name) + ";";
    for (const auto& line : lines) {
        if (line.find(field) != std::string::npos) {
            return line;
        }
    }
    return std::nullopt;
}

std::vector<std::string> browseResolved(const std::string& type, const std::string& name, int attempts) {
    using namespace std::chrono_literals;
    std::vector<std::string> found;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        ToolProcess tool({"avahi-browse", "-rpt", type});
        tool.waitForExit(10s);
        std::istringstream lines(tool.output());
        found.clear();
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("=;", 0) == 0) {
                found.push_back(line);
            }
        }
        if (lineNaming(found, name)) {
            break;
        }
        // The daemon may not have published or resolved it yet: browse again.
        std::this_thread::sleep_for(200ms);
    }
    return found;
}

}  // namespace Pravio::Testing
