#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Pravio {

// The desktop's clipboard as the host shares it: plain text and a count that rises whenever the
// contents change, whoever changed them, so a poll can tell a new clipboard from one it has seen.
// Main queue only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual std::int64_t changeCount() = 0;
    // The plain-text contents as UTF-8; none when the clipboard holds no text.
    virtual std::optional<std::string> text() = 0;
    // Replaces the contents with `text`; changeCount has risen when this returns.
    virtual void setText(std::string_view text) = 0;
};

}  // namespace Pravio
