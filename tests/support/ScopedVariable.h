#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace Pravio::Testing {

// Sets (or, with none, unsets) one environment variable and puts the old value back afterwards.
class ScopedVariable {
public:
    ScopedVariable(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            previous_ = old;
        }
        set(value);
    }
    // A null `value` unsets the variable.
    ScopedVariable(std::string name, const char* value)
        : ScopedVariable(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}
    ~ScopedVariable() { set(previous_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace Pravio::Testing
