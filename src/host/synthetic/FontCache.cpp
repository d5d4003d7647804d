/*
 * Turns font names and pixel sizes into Pango font descriptions and keeps them for later calls.
 * font() builds a text key, looks it up under the lock and, on a miss, has describe() make the
 * description from the table of known faces or from the name itself. The map owns the
 * descriptions, so callers must not free the pointers they get.
 */
#include "host/synthetic/FontCache.h"

#include <cmath>

#include "shared/base/NoDestructor.h"

namespace Pravio {
namespace {

struct FontFace {
    std::string_view name;
    const char* families;
    PangoWeight weight;
};

// Metric-compatible or close stand-ins first, then the generic family.
constexpr FontFace knownFaces[] = {
    {"Helvetica-Bold", "Helvetica,Nimbus Sans,Liberation Sans,Arial,DejaVu Sans,sans-serif",
     PANGO_WEIGHT_BOLD},
    {"Helvetica", "Helvetica,Nimbus Sans,Liberation Sans,Arial,DejaVu Sans,sans-serif", PANGO_WEIGHT_NORMAL},
    {"Menlo-Regular", "Menlo,DejaVu Sans Mono,Liberation Mono,Nimbus Mono PS,monospace", PANGO_WEIGHT_NORMAL},
    {"System-Bold", "Cantarell,Noto Sans,DejaVu Sans,sans-serif", PANGO_WEIGHT_BOLD},
};

PangoFontDescription* describe(std::string_view name, double size) {
    PangoFontDescription* font = pango_font_description_new();
    const FontFace* face = nullptr;
    for (const FontFace& known : knownFaces) {
        if (known.name == name) {
            face = &known;
        }
    }
    if (face) {
        pango_font_description_set_family(font, face->families);
        pango_font_description_set_weight(font, face->weight);
    } else {
        // "Family-Style": the family as it stands, bold when the style says so.
        const auto dash = name.rfind('-');
        // Without a dash, rfind gives npos and substr takes the whole name. "Courier-BoldOblique"
        // gives the family "Courier" in bold.
        const std::string family(name.substr(0, dash));
        pango_font_description_set_family(font, family.c_str());
        if (dash != std::string_view::npos && name.substr(dash + 1).find("Bold") != std::string_view::npos) {
            pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
        }
    }
    // Pango counts in 1/1024 units: 14 pixels is set as 14336.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    return font;
}

}  // namespace

FontCache& FontCache::shared() {
    static NoDestructor<FontCache> cache;
    return *cache;
}

std::string FontCache::key(std::string_view name, double size) {
    // Sizes within the same tenth share one entry: 14 and 14.05 both end in "@140", and the size
    // asked for first is the one described.
    return std::string(name) + "@" + std::to_string(static_cast<long long>(std::trunc(size * 10)));
}

const PangoFontDescription* FontCache::font(std::string_view name, double size) {
    std::string fontKey = key(name, size);
    // Held over both lookup and insertion, so two threads cannot each make a description for the
    // same key.
    std::lock_guard lock(mutex_);
    auto found = fonts_.find(fontKey);
    if (found == fonts_.end()) {
        found = fonts_.emplace(std::move(fontKey), describe(name, size)).first;
    }
    return found->second;
}

bool FontCache::contains(const std::string& fontKey) const {
    std::lock_guard lock(mutex_);
    return fonts_.contains(fontKey);
}

}  // namespace Pravio
