#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Pravio::Testing {

// A service name as `avahi-browse -p` writes it: dots and backslashes behind a backslash, letters,
// digits, '-' and '_' as they are, every other byte as a backslash and three decimal digits.
std::string escapedLabel(const std::string& name);

// Every resolved line ("=;...") of `avahi-browse -rpt type`, browsed again (at most `attempts`
// times) until one names `name`. The lines of the last browse, whether or not one names it.
std::vector<std::string> browseResolved(const std::string& type, const std::string& name, int attempts = 20);

// The first of the lines whose service name is `name`.
std::optional<std::string> lineNaming(const std::vector<std::string>& lines, const std::string& name);

}  // namespace Pravio::Testing
