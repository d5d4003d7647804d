/*
 * Builds JSON text by appending to one string, with no tree behind it. Each value and each opening
 * bracket first passes through beforeValue, which works out whether a comma is due from a stack of
 * one flag per open container. Calls must nest as JSON does: each begin needs its matching end,
 * and inside an object each value follows a key.
 */
#include "shared/wire/JSONWriter.h"

#include <charconv>
#include <cmath>

#include "shared/base/UTF8.h"

namespace Pravio {

// The value right after a key takes no comma, because the key already went through here as a
// string: in {"a":1,"b":2} the comma comes from key("b"). At the top level the stack is empty and
// no comma is written.
void JSONWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasElement_.empty()) {
        if (hasElement_.back()) {
            out_ += ',';
        }
        hasElement_.back() = true;
    }
}

void JSONWriter::beginObject() {
    beforeValue();
    out_ += '{';
    hasElement_.push_back(false);
}

void JSONWriter::endObject() {
    out_ += '}';
    hasElement_.pop_back();
}

void JSONWriter::beginArray() {
    beforeValue();
    out_ += '[';
    hasElement_.push_back(false);
}

void JSONWriter::endArray() {
    out_ += ']';
    hasElement_.pop_back();
}

void JSONWriter::key(std::string_view key) {
    string(key);
    out_ += ':';
    afterKey_ = true;
}

void JSONWriter::string(std::string_view text) {
    beforeValue();
    // Declared outside the if because text may point into it for the rest of the method.
    std::string replaced;
    if (!isValidUTF8(text)) {
        replaced = replacingInvalidUTF8(text);
        text = replaced;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : text) {
        // Unsigned, so that bytes of multi-byte characters (0x80 and up) can't turn negative and
        // pass for control characters below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            default:
                if (byte < 0x20) {
                    out_ += "\\u00";
                    out_ += hex[byte >> 4];
                    out_ += hex[byte & 0x0F];
                } else {
                    out_ += c;
                }
        }
    }
    out_ += '"';
}

void JSONWriter::integer(std::int64_t value) {
    beforeValue();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
}

void JSONWriter::number(double value) {
    beforeValue();
    if (!std::isfinite(value)) {
        // Nothing is appended, so out_ may end in a key without a value; finish discards it.
        failed_ = true;
        return;
    }
    // The shortest digits that read back to the same value; a whole value comes out without a
    // fraction, which every reader of a Double accepts.
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
}

void JSONWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
}

std::string JSONWriter::finish() && {
    if (failed_) {
        return "{}";
    }
    return std::move(out_);
}

}  // namespace Pravio
