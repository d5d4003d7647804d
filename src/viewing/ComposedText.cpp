#include "viewing/ComposedText.h"

#include <glib.h>

#include <memory>

#include "shared/base/UTF8.h"

namespace Pravio {

std::string composedText(std::string_view text) {
    const std::string valid = replacingInvalidUTF8(text);
    const std::unique_ptr<gchar, decltype(&g_free)> composed(
        g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()), G_NORMALIZE_NFC), &g_free);
    // Valid UTF-8 always normalises; should glib still refuse (an embedded NUL ends its input), the
    // text as it stands still orders consistently.
    return composed ? std::string(composed.get()) : valid;
}

bool composedLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code point order.
    return composedText(a) < composedText(b);
}

}  // namespace Pravio
