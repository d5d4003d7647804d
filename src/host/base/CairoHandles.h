#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

#include "host/base/GLibHandles.h"
#include "host/base/PixelBuffer.h"

namespace Pravio {

struct CairoSurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoContextRelease {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceRelease>;
using CairoContext = std::unique_ptr<cairo_t, CairoContextRelease>;
using PangoLayoutHandle = GObjectRef<PangoLayout>;

// A cairo surface over the pixels of a BGRA buffer (cairo's ARGB32 is premultiplied BGRA in
// memory); nothing for I420 or when cairo refuses the layout. The buffer must outlive the surface.
inline CairoSurface surfaceOver(const PixelBuffer& buffer) {
    if (!buffer || buffer.format() != PixelFormat::bgra) {
        return nullptr;
    }
    CairoSurface surface(cairo_image_surface_create_for_data(
        buffer.plane(0), CAIRO_FORMAT_ARGB32, buffer.width(), buffer.height(), buffer.stride(0)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    return surface;
}

// A drawing context over a BGRA buffer, or nothing when none can be made.
inline CairoContext contextOver(const PixelBuffer& buffer) {
    CairoSurface surface = surfaceOver(buffer);
    if (!surface) {
        return nullptr;
    }
    CairoContext context(cairo_create(surface.get()));  // holds its own reference to the surface
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    return context;
}

}  // namespace Pravio
