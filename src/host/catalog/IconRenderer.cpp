/*
 * Turns an icon file into pixels by drawing it with cairo on a surface laid over the buffer that
 * is returned. renderIcon reads the whole file first, then takes the SVG or the PNG path. A PNG is
 * decoded into a surface of its own and painted from there, scaled, while librsvg draws an SVG
 * straight at the target size. A failure to read, decode or draw ends in nullopt.
 */
#include "host/catalog/IconRenderer.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <spng.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "host/base/CairoHandles.h"
#include "host/base/GLibHandles.h"
#include "shared/base/FileIO.h"
#include "shared/base/Log.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;

struct SpngDeleter {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};
using Context = CairoContext;

std::optional<std::vector<std::uint8_t>> readFile(const fs::path& file) {
    return readRegularFile(file, maxIconFileSize);
}

// Decodes into a cairo surface of the picture's own size (straight RGBA → premultiplied BGRA).
CairoSurface decodePNG(const std::vector<std::uint8_t>& bytes) {
    // The context reads from `bytes` without copying them, so they must outlive it. The limits are
    // set before the header is read, so a picture wider or higher than maxIconPixels fails before
    // any memory for its pixels is allocated.
    std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
    if (!ctx || spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0 ||
        spng_set_image_limits(ctx.get(), maxIconPixels, maxIconPixels) != 0 ||
        spng_set_chunk_limits(ctx.get(), maxIconFileSize, maxIconFileSize) != 0) {
        return nullptr;
    }
    spng_ihdr header{};
    std::size_t length = 0;
    if (spng_get_ihdr(ctx.get(), &header) != 0 ||
        spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &length) != 0) {
        return nullptr;
    }
    // At four bytes a pixel, the largest picture, 4096 × 4096, takes 64 MiB here and as much again
    // in the surface.
    std::vector<std::uint8_t> rgba(length);
    if (spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
        return nullptr;
    }
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    // On failure cairo returns an error surface rather than null, so its status has to be asked.
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    cairo_surface_flush(surface.get());
    std::uint8_t* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        // Decoded rows are packed at width × 4 bytes, but the surface's rows lie `stride` bytes
        // apart.
        const std::uint8_t* in = rgba.data() + static_cast<std::size_t>(y) * width * 4;
        auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x, in += 4) {
            const std::uint32_t a = in[3];
            // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127)
            // / 255 = 100.
            const auto premultiplied = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            out[x] = a << 24 | premultiplied(in[0]) << 16 | premultiplied(in[1]) << 8 | premultiplied(in[2]);
        }
    }
    // cairo must be told that its pixels were written directly, or it may draw from stale
    // contents.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

bool drawPNG(cairo_t* cr, const std::vector<std::uint8_t>& bytes, int size) {
    CairoSurface picture = decodePNG(bytes);
    if (!picture) {
        return false;
    }
    const double width = cairo_image_surface_get_width(picture.get());
    const double height = cairo_image_surface_get_height(picture.get());
    const double scale = std::min(size / width, size / height);
    cairo_save(cr);
    // The offset comes before the scale so that it counts in target pixels. A 128 × 64 picture at
    // size 48 gets scale 0.375, is drawn 48 × 24 and moves down by 12.
    cairo_translate(cr, (size - width * scale) / 2, (size - height * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    return true;
}

bool drawSVG(cairo_t* cr, const std::vector<std::uint8_t>& bytes, int size) {
    GError* error = nullptr;
    GObjectRef<RsvgHandle> handle(rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error));
    if (!handle) {
        g_clear_error(&error);
        return false;
    }
    // The viewport keeps the document's aspect ratio and centres it.
    const RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
    const bool drawn = rsvg_handle_render_document(handle.get(), cr, &viewport, &error);
    g_clear_error(&error);
    return drawn;
}

}  // namespace

std::optional<PixelBuffer> renderIcon(const fs::path& file, int size) {
    const auto bytes = readFile(file);
    if (!bytes) {
        log("Apps: can't read icon " + escapedForLog(file.string()));
        return std::nullopt;
    }
    PixelBuffer buffer = PixelBuffer::make(PixelFormat::bgra, size, size);
    CairoSurface surface = surfaceOver(buffer);
    if (!surface) {
        return std::nullopt;
    }
    CairoContext cr(cairo_create(surface.get()));
    // Only the exact extension ".svg" picks librsvg; everything else is tried as a PNG.
    const bool isSVG = file.extension() == ".svg";
    const bool drawn = isSVG ? drawSVG(cr.get(), *bytes, size) : drawPNG(cr.get(), *bytes, size);
    // Finishing the surface completes pending drawing, so it has to come before the status check
    // and before the buffer is handed out.
    cr.reset();
    cairo_surface_finish(surface.get());
    if (!drawn || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        log("Apps: can't draw icon " + escapedForLog(file.string()));
        return std::nullopt;
    }
    return buffer;
}

}  // namespace Pravio
