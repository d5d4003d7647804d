#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Pravio {

// Writes compact JSON in the order it is told; the caller supplies keys already sorted. A number
// that JSON cannot express marks the whole text as failed rather than writing something a peer
// would misread.
class JSONWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view key);

    // Invalid UTF-8 becomes U+FFFD: names and titles come from other programs and peers.
    void string(std::string_view text);
    void integer(std::int64_t value);
    void number(double value);
    void boolean(bool value);

    bool failed() const { return failed_; }
    // "{}" when failed.
    std::string finish() &&;

private:
    void beforeValue();

    std::string out_;
    std::vector<bool> hasElement_;  // per open object or array
    bool afterKey_ = false;
    bool failed_ = false;
};

}  // namespace Pravio
