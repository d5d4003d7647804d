#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace Pravio {

// Reads the text another program holds on the desktop's clipboard. That program answers when it
// gets round to it, or never, so the read waits on a thread of the reader's own. Main queue.
class ClipboardReader {
public:
    // The text as UTF-8; none when the clipboard holds no text, holds more than was asked for, or
    // its owner didn't answer in time.
    using Answer = std::function<void(std::optional<std::string>)>;

    virtual ~ClipboardReader() = default;
    // `answer` runs on the main queue, after the answers of the reads asked before it.
    virtual void read(std::size_t atMost, Answer answer) = 0;
};

}  // namespace Pravio
