#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "host/base/PixelBuffer.h"
#include "host/synthetic/SyntheticWindow.h"

namespace Pravio {

// Draws a picture of the synthetic desktop into `context`, a bitmap of `width` × `height` pixels.
// `window` is the window shown (none for the display); `displayMode` draws the whole display with
// `windows` (front first) over it, or `displayImage` alone when there is one. Every pixel is
// painted opaque, so the target may hold anything before. Sizes are in pixels of the target.
void drawDesktop(cairo_t* context, const SyntheticWindow* window, bool displayMode, std::int64_t tick,
                 std::span<const std::shared_ptr<SyntheticWindow>> windows,
                 const std::optional<PixelBuffer>& displayImage, double width, double height);

// Fills the bitmap with dark grey, then covers it with `image` scaled to keep its proportions and
// centred; what overhangs is cut off.
void drawBackdrop(cairo_t* context, const PixelBuffer& image, double width, double height);

// One line of text in `fontName` at `size` pixels from the font cache, with its baseline starting
// at (x, baseline) in cairo's coordinates (y down). Colour is straight RGBA.
void drawTextLine(cairo_t* context, std::string_view text, std::string_view fontName, double size, double x,
                  double baseline, double red, double green, double blue, double alpha);

// Hue, saturation and brightness (HSV), each 0...1, as sRGB components.
struct RGB {
    double red;
    double green;
    double blue;
};
RGB colourFromHSB(double hue, double saturation, double brightness);

}  // namespace Pravio
