/*
 * Makes a string fit for a DNS-SD label in passes over its code points: repair the UTF-8, blank
 * the control characters, trim, cut to the byte limit and trim again.
 */
#include "shared/net/InstanceName.h"

#include "shared/base/UTF8.h"

namespace Pravio {
namespace {

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::string trimmedSpaces(std::string text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    // For " a b " the first kept index is 1 and the last is 3, so 3 characters remain.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string instanceName(std::string_view name, std::string_view fallback) {
    const std::string valid = replacingInvalidUTF8(name);
    std::string carried;
    carried.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const auto point = codePointAt(valid, at);
        const std::size_t length = point ? point->length : 1;
        if (point && isControl(point->value)) {
            carried += ' ';
        } else {
            carried.append(valid, at, length);
        }
        at += length;
    }
    // Trimmed before the cut, so that leading spaces use up none of the 63 bytes.
    carried = trimmedSpaces(std::move(carried));
    std::string cut;
    for (std::size_t at = 0; at < carried.size();) {
        const auto point = codePointAt(carried, at);
        const std::size_t length = point ? point->length : 1;
        // With 62 bytes kept, a two-byte character would make 64, so the name ends at 62.
        if (cut.size() + length > maxInstanceName) {
            break;
        }
        cut.append(carried, at, length);
        at += length;
    }
    // The cut can fall just behind a space.
    cut = trimmedSpaces(std::move(cut));
    return cut.empty() ? std::string(fallback) : cut;
}

}  // namespace Pravio
