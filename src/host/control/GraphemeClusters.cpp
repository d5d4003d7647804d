/*
 * Splits text into grapheme clusters with Pango and turns UTF-8 into UTF-16 with GLib.
 * graphemeClusters makes its input valid, cuts it at each NUL and gives the runs to
 * appendClusters, which cuts them at Pango's cursor positions. utf16Units checks nothing itself
 * and needs valid text, such as those clusters.
 */
#include "host/control/GraphemeClusters.h"

#include <pango/pango.h>

#include <memory>

#include "shared/base/UTF8.h"

namespace Pravio {

namespace {

// `text` is valid UTF-8 without NUL: glib and pango read text up to its first NUL whatever length
// they are given.
void appendClusters(std::string_view text, std::vector<std::string>& clusters) {
    if (text.empty()) {
        return;
    }
    const glong characters = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
    // Pango's cursor positions are exactly the extended grapheme cluster boundaries.
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(characters) + 1);
    pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, pango_language_from_string("C"),
                        attrs.data(), static_cast<int>(attrs.size()));
    const char* start = text.data();
    const char* at = text.data();
    for (glong index = 1; index <= characters; ++index) {
        at = g_utf8_next_char(at);
        // The last character closes its cluster whatever its attribute says. For "e" followed by
        // U+0301, index 1 is no cursor position, so both code points come out as one piece of
        // three bytes.
        if (attrs[static_cast<std::size_t>(index)].is_cursor_position || index == characters) {
            clusters.emplace_back(start, at);
            start = at;
        }
    }
}

}  // namespace

std::vector<std::string> graphemeClusters(std::string_view input) {
    const std::string text = isValidUTF8(input) ? std::string(input) : replacingInvalidUTF8(input);
    std::vector<std::string> clusters;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t nul = rest.find('\0');
        // Without a NUL this takes all that is left; two NULs in a row give an empty run, which
        // adds nothing.
        appendClusters(rest.substr(0, nul), clusters);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    return clusters;
}

std::u16string utf16Units(std::string_view text) {
    std::u16string units;
    for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) {
        const gunichar character = g_utf8_get_char(at);
        if (character >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower ten,
            // 0x200, give 0xDE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(character));
        }
    }
    return units;
}

}  // namespace Pravio
