#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

    using Answer = std::function<void(std::optional<std::string>)>;

    virtual std::int64_t changeCount() = 0;
    // The plain-text contents as UTF-8; none when the clipboard holds no text or more than
    // `atMost` bytes of it. Another program's text comes when that program answers, so `answer`
    // runs later on the main queue, or at once when the text is at hand.
    virtual void readText(std::size_t atMost, Answer answer) = 0;
    // Replaces the contents with `text`; changeCount has risen when this returns.
    virtual void setText(std::string_view text) = 0;
};

}  // namespace Pravio
