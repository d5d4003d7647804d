#pragma once

#include <cstdlib>
#include <string>

namespace Pravio::Testing {

// Sets DISPLAY for the programs started in its scope, and puts the old one back after.
class DisplayScope {
public:
    explicit DisplayScope(const std::string& display) : old_(::getenv("DISPLAY") ? ::getenv("DISPLAY") : "") {
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayScope() { ::setenv("DISPLAY", old_.c_str(), 1); }
    DisplayScope(const DisplayScope&) = delete;
    DisplayScope& operator=(const DisplayScope&) = delete;

private:
    std::string old_;
};

}  // namespace Pravio::Testing
