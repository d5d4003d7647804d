#pragma once

#include <pango/pango.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace Pravio {

template <class T>
class NoDestructor;

// Fonts of the synthetic desktop, made once per name and size and never released. A key is the
// font name, "@" and ten times the size cut to an integer: "Helvetica-Bold@140" for 14 pixels.
// Names are PostScript-style ("Helvetica-Bold", "Menlo-Regular"); each maps to a fontconfig family
// list with fallbacks that are installed on a plain Linux system.
class FontCache {
public:
    static FontCache& shared();

    static std::string key(std::string_view name, double size);

    // The description for `name` at `size` pixels (absolute size); owned by the cache.
    const PangoFontDescription* font(std::string_view name, double size);
    bool contains(const std::string& key) const;

private:
    template <class T>
    friend class NoDestructor;
    FontCache() = default;

    // The renderer runs on the main thread; the lock only keeps benchmarks and tests that draw
    // elsewhere honest.
    mutable std::mutex mutex_;
    std::map<std::string, PangoFontDescription*, std::less<>> fonts_;
};

}  // namespace Pravio
