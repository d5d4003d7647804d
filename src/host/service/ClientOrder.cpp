/*
 * Builds the comparison key with GLib's normalization.
 */
#include "host/service/ClientOrder.h"

#include <glib.h>

#include <memory>

#include "shared/base/UTF8.h"

namespace Pravio {

std::string nameOrderKey(std::string_view name) {
    // g_utf8_normalize returns null for invalid UTF-8, so the bytes are repaired before the call.
    const std::string valid = replacingInvalidUTF8(name);
    std::unique_ptr<gchar, decltype(&g_free)> decomposed(
        g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()), G_NORMALIZE_NFC), &g_free);
    return decomposed ? std::string(decomposed.get()) : valid;
}

}  // namespace Pravio
