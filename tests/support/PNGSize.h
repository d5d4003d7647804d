#pragma once

#include <glib.h>
#include <spng.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace Pravio::Testing {

// The pixel size of a base64 PNG, as cursor shapes carry it; 0 × 0 when it isn't one.
inline std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& base64) {
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> png(g_base64_decode(base64.c_str(), &length), &g_free);
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    spng_set_png_buffer(ctx.get(), png.get(), length);
    spng_ihdr header{};
    if (spng_get_ihdr(ctx.get(), &header) != 0) {
        return {0, 0};
    }
    return {header.width, header.height};
}

}  // namespace Pravio::Testing
