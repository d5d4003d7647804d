/*
 * Builds the lookup from a character, as UTF-8, to the key and shift state that type it. The map
 * comes from scanning the current layout, and is kept until the layout's name changes. With no
 * source, no layout name or an empty scan, a fixed ANSI map stands in.
 */
#include "host/control/KeyboardLayout.h"

#include <utility>

#include "shared/base/NoDestructor.h"

namespace Pravio {
namespace {

// Surrogate halves must be kept out by the caller, since each would be encoded alone as invalid
// UTF-8. For example, 0xE9 gives the two bytes 0xC3 0xA9.
std::string utf8Of(char16_t unit) {
    std::string text;
    if (unit < 0x80) {
        text.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (unit >> 6)));
        text.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        text.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
    return text;
}

}  // namespace

const LayoutMap& ansiKeyMap() {
    static NoDestructor<LayoutMap> map([] {
        LayoutMap built;
        const std::pair<std::uint16_t, char> unshifted[] = {
            {0, 'a'},   {1, 's'},  {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},   {6, 'z'},  {7, 'x'},
            {8, 'c'},   {9, 'v'},  {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'},  {15, 'r'}, {16, 'y'},
            {17, 't'},  {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'}, {22, '6'},  {23, '5'}, {24, '='},
            {25, '9'},  {26, '7'}, {27, '-'}, {28, '8'}, {29, '0'}, {30, ']'},  {31, 'o'}, {32, 'u'},
            {33, '['},  {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {39, '\''}, {40, 'k'}, {41, ';'},
            {42, '\\'}, {43, ','}, {44, '/'}, {45, 'n'}, {46, 'm'}, {47, '.'},
        };
        for (const auto& [code, character] : unshifted) {
            built.emplace(std::string(1, character), KeyStroke{code, false});
        }
        // Capitals reuse the key of their small letter, so `at` throws if a letter is missing from
        // the table above.
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            const KeyStroke lower = built.at(std::string(1, letter));
            built.emplace(std::string(1, static_cast<char>(letter - 'a' + 'A')),
                          KeyStroke{lower.keyCode, true});
        }
        built.emplace(" ", KeyStroke{49, false});
        return built;
    }());
    return *map;
}

void keyboardLayoutScan(KeyboardLayoutSource& source, LayoutMap& map) {
    // `emplace` keeps the first entry, so an unshifted stroke wins over a shifted one, and the
    // lower key code wins within a pass.
    for (const bool shift : {false, true}) {
        for (std::uint16_t code = 0; code < 128; ++code) {
            const std::u16string units = source.translate(code, shift);
            // A key that types more than one unit (or a half of a surrogate pair) can't be matched
            // to one character reliably.
            if (units.size() != 1 || (units[0] >= 0xD800 && units[0] <= 0xDFFF)) {
                continue;
            }
            map.emplace(utf8Of(units[0]), KeyStroke{code, shift});
        }
    }
}

// The reference may point at `cachedMap_`, whose contents are replaced after a layout change, so
// callers should fetch it anew rather than keep it.
const LayoutMap& KeyboardLayout::keyboardLayoutMap() {
    if (!source_) {
        return ansiKeyMap();
    }
    const std::optional<std::string> layout = source_->currentLayout();
    if (!layout) {
        return ansiKeyMap();
    }
    if (cachedLayout_ == layout) {
        return cachedMap_;
    }
    LayoutMap scanned;
    ++scans_;
    keyboardLayoutScan(*source_, scanned);
    // Returning before the cache is written means an empty scan is tried again on the next call.
    if (scanned.empty()) {
        return ansiKeyMap();
    }
    cachedLayout_ = layout;
    cachedMap_ = std::move(scanned);
    return cachedMap_;
}

}  // namespace Pravio
