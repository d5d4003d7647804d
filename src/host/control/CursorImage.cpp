/*
 * Draws an arrow pointer with cairo at three pixels per unit, giving a 42 × 63 pixel buffer, while
 * the returned size and hot spot stay in units.
 */
#include "host/control/CursorImage.h"

#include "host/base/CairoHandles.h"

namespace Pravio {

CursorImage standardArrowCursor() {
    constexpr int scale = 3;
    constexpr double width = 14;
    constexpr double height = 21;
    CursorImage arrow{.width = width, .height = height, .hotX = 1.5, .hotY = 1.5, .pixels = {}};
    arrow.pixels = PixelBuffer::make(PixelFormat::bgra, static_cast<int>(width) * scale,
                                     static_cast<int>(height) * scale);
    CairoContext cr = contextOver(arrow.pixels);
    // Without a context the result still carries its size and hot spot, but no arrow is drawn.
    if (!cr) {
        return arrow;
    }
    cairo_scale(cr.get(), scale, scale);
    // Tip at the hot spot; a black body with a white rim so it shows on any background.
    constexpr double outline[][2] = {{1.5, 1.5},   {1.5, 17.5}, {5.5, 13.5}, {8.5, 19.5},
                                     {10.5, 18.5}, {7.5, 12.5}, {12.5, 12.5}};
    cairo_move_to(cr.get(), outline[0][0], outline[0][1]);
    for (const auto& point : outline) {
        cairo_line_to(cr.get(), point[0], point[1]);
    }
    cairo_close_path(cr.get());
    cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    // A plain fill would clear the path that the stroke needs. The rim is stroked second because
    // half of its width lies over the black body.
    cairo_fill_preserve(cr.get());
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_set_line_width(cr.get(), 1);
    cairo_stroke(cr.get());
    cairo_surface_flush(cairo_get_target(cr.get()));
    return arrow;
}

}  // namespace Pravio
