#pragma once

#include <cairo.h>

#include <memory>

#include "host/PixelBuffer.h"

namespace Pravio {

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using CairoContext = std::unique_ptr<cairo_t, CairoContextDeleter>;

// A cairo surface drawing straight into a BGRA buffer's pixels (cairo ARGB32 is the same layout).
inline CairoSurface cairoSurfaceOver(const PixelBuffer& buffer) {
    return CairoSurface(cairo_image_surface_create_for_data(
        buffer.plane(0), CAIRO_FORMAT_ARGB32, buffer.width(), buffer.height(), buffer.stride(0)));
}

}  // namespace Pravio
