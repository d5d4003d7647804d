/*
 * Paints one frame of the synthetic desktop with cairo and Pango. drawDesktop either hands a ready
 * picture to drawBackdrop and is done, or builds a scene from back to front: background, grid,
 * windows, moving bar, title, then a window's status line and pointer dot. Later steps cover
 * earlier ones, so their order matters. The drawing functions save and restore the context, so
 * colours, clips and scales set inside do not reach the caller.
 */
#include "host/synthetic/SyntheticRenderer.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "host/base/CairoHandles.h"
#include "host/synthetic/FontCache.h"

namespace Pravio {
namespace {

// The desktop's own red and yellow for the pointer dot (pressed, released).
constexpr RGB systemRed{1.0, 59.0 / 255, 48.0 / 255};
constexpr RGB systemYellow{1.0, 204.0 / 255, 0.0};

void setColour(cairo_t* context, RGB colour, double alpha = 1) {
    cairo_set_source_rgba(context, colour.red, colour.green, colour.blue, alpha);
}

void roundedRectangle(cairo_t* context, double x, double y, double width, double height, double radius) {
    // Half the shorter side is the limit, or opposite corners would overlap: radius 8 on a box 10
    // wide becomes 5.
    radius = std::min({radius, width / 2, height / 2});
    if (radius <= 0) {
        cairo_rectangle(context, x, y, width, height);
        return;
    }
    // Without a new sub-path, cairo_arc would draw a line from the old current point to the first
    // corner.
    cairo_new_sub_path(context);
    // Clockwise from the top right corner; cairo_arc itself joins each arc to the last with a
    // straight line, which makes the sides.
    cairo_arc(context, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(context, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(context, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(context, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(context);
}

std::string integerText(double value) {
    if (!std::isfinite(value)) {
        return "0";
    }
    // Drops the fraction, so 2.9 gives "2". The clamp keeps the value within long long, since
    // converting a larger double is undefined.
    return std::to_string(static_cast<long long>(std::trunc(std::clamp(value, -9.0e15, 9.0e15))));
}

}  // namespace

RGB colourFromHSB(double hue, double saturation, double brightness) {
    hue = std::clamp(hue, 0.0, 1.0);
    saturation = std::clamp(saturation, 0.0, 1.0);
    brightness = std::clamp(brightness, 0.0, 1.0);
    // Hue 1 is the same red as hue 0; left at 6 it would fall into the last sector. For hue 0.7,
    // saturation 0.35 and brightness 0.22, the sector is 4.2, index 4 and fraction 0.2, which
    // gives (0.1584, 0.143, 0.22), a dark violet.
    const double sector = hue == 1.0 ? 0.0 : hue * 6;
    const int index = static_cast<int>(std::floor(sector));
    const double fraction = sector - index;
    const double p = brightness * (1 - saturation);
    const double q = brightness * (1 - saturation * fraction);
    const double t = brightness * (1 - saturation * (1 - fraction));
    switch (index) {
        case 0:
            return {brightness, t, p};
        case 1:
            return {q, brightness, p};
        case 2:
            return {p, brightness, t};
        case 3:
            return {p, q, brightness};
        case 4:
            return {t, p, brightness};
        default:
            return {brightness, p, q};
    }
}

void drawTextLine(cairo_t* context, std::string_view text, std::string_view fontName, double size, double x,
                  double baseline, double red, double green, double blue, double alpha) {
    const PangoFontDescription* font = FontCache::shared().font(fontName, size);
    cairo_save(context);
    PangoLayoutHandle layout(pango_cairo_create_layout(context));
    // Unhinted metrics keep glyph positions proportional to the size, as on a scaled bitmap.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options);
    cairo_font_options_destroy(options);
    // Pango must be told that the context's options changed, or the layout may keep using what it
    // worked out before.
    pango_layout_context_changed(layout.get());
    pango_layout_set_font_description(layout.get(), font);
    // Line breaks in a title or in typed text do not start a second line.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    // The length is passed because a string_view need not end in a null byte.
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    // Pango places a layout by its top edge, so the ascent, converted from Pango units, is taken
    // off the baseline: baseline 100 with ascent 20 starts at 80.
    const double ascent = static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
    cairo_set_source_rgba(context, red, green, blue, alpha);
    cairo_move_to(context, x, baseline - ascent);
    pango_cairo_show_layout(context, layout.get());
    cairo_restore(context);
}

void drawBackdrop(cairo_t* context, const PixelBuffer& image, double width, double height) {
    cairo_save(context);
    // SOURCE replaces the old pixels, alpha included, instead of blending with them. The grey
    // remains if no surface can be made over the image.
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(context, 0.12, 0.12, 0.12);
    cairo_rectangle(context, 0, 0, width, height);
    cairo_fill(context);
    cairo_set_operator(context, CAIRO_OPERATOR_OVER);
    CairoSurface picture = surfaceOver(image);
    if (picture) {
        // The larger ratio covers both sides: 2560 × 1440 into 1000 × 1000 takes about 0.694, is
        // drawn about 1778 wide and loses about 389 on the left and right.
        const double scale = std::max(width / image.width(), height / image.height());
        const double drawnWidth = image.width() * scale;
        const double drawnHeight = image.height() * scale;
        cairo_rectangle(context, 0, 0, width, height);
        cairo_clip(context);
        cairo_translate(context, (width - drawnWidth) / 2, (height - drawnHeight) / 2);
        cairo_scale(context, scale, scale);
        cairo_set_source_surface(context, picture.get(), 0, 0);
        // GOOD is cairo's high-quality filter that still keeps up with a stream's frame rate.
        cairo_pattern_set_filter(cairo_get_source(context), CAIRO_FILTER_GOOD);
        // PAD repeats the edge pixels, so filtering at the border does not mix in transparency.
        cairo_pattern_set_extend(cairo_get_source(context), CAIRO_EXTEND_PAD);
        cairo_rectangle(context, 0, 0, image.width(), image.height());
        cairo_fill(context);
    }
    cairo_restore(context);
}

void drawDesktop(cairo_t* context, const SyntheticWindow* window, bool displayMode, std::int64_t tick,
                 std::span<const std::shared_ptr<SyntheticWindow>> windows,
                 const std::optional<PixelBuffer>& displayImage, double width, double height) {
    // A picture replaces the whole scene, so no bar, title or pointer is drawn over it and `tick`
    // has no effect.
    if (window && window->image && *window->image) {
        drawBackdrop(context, *window->image, width, height);
        return;
    }
    if (displayMode && displayImage && *displayImage) {
        drawBackdrop(context, *displayImage, width, height);
        return;
    }
    // Positions below are worked out in the desktop's own terms (origin bottom-left, y up) and
    // turned into cairo's (origin top-left, y down) where they are used: y' = height - y.
    cairo_save(context);

    const double hue = window ? window->hue : 0.7;
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    setColour(context, colourFromHSB(hue, 0.35, 0.22));
    cairo_rectangle(context, 0, 0, width, height);
    cairo_fill(context);
    cairo_set_operator(context, CAIRO_OPERATOR_OVER);

    cairo_set_line_width(context, 1);
    cairo_set_source_rgba(context, 1, 1, 1, 0.12);
    for (int i = 1; i <= 9; ++i) {
        const double x = width * i / 10;
        cairo_move_to(context, x, height);
        cairo_line_to(context, x, 0);
        cairo_stroke(context);
        const double y = height - height * i / 10;
        cairo_move_to(context, 0, y);
        cairo_line_to(context, width, y);
        cairo_stroke(context);
    }

    if (displayMode && !windows.empty()) {
        // Window frames are in units of a 2560 × 1440 display; a 1280 × 720 target gives 0.5. The
        // smaller ratio keeps the whole display inside.
        const double k = std::min(width / 2560, height / 1440);
        // The list is front first, so it is drawn backwards to leave the front window on top.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            const SyntheticWindow& shown = **it;
            const double x = shown.frame.x * k;
            const double top = shown.frame.y * k;
            roundedRectangle(context, x, top, shown.frame.width * k, shown.frame.height * k, 8);
            setColour(context, colourFromHSB(shown.hue, 0.5, 0.5));
            cairo_fill(context);
            drawTextLine(context, shown.title, "Helvetica-Bold", 14, x + 10, top + 26, 1, 1, 1, 1);
        }
    }

    // The bar crosses in 120 frames and starts again: tick 30 puts it at a quarter of the width.
    const double barX = static_cast<double>(tick % 120) / 120 * width;
    const double barHeight = 0.04 * height;
    cairo_rectangle(context, barX, height - barHeight, std::max(width / 60, 6.0), barHeight);
    setColour(context, colourFromHSB(hue, 0.8, 1));
    cairo_fill(context);

    // A 1280 × 720 target gives 45 pixels; small ones stop at 14 to stay readable.
    const double titleSize = std::max(0.0625 * std::min(width, height), 14.0);
    const double titleBaseline = height - 0.8 * height;
    drawTextLine(context, window ? std::string_view(window->title) : std::string_view("Synthetic Display"),
                 "Helvetica-Bold", titleSize, 0.05 * width, titleBaseline, 1, 1, 1, 1);

    if (window) {
        const std::string status = integerText(window->frame.width) + "×" +
                                   integerText(window->frame.height) + " pt · scroll " +
                                   integerText(window->scrollY) + " · typed: " + window->typed;
        drawTextLine(context, status, "Menlo-Regular", 0.45 * titleSize, 0.05 * width,
                     titleBaseline + 1.4 * titleSize, 1, 1, 1, 0.8);
        if (window->pointer) {
            const double radius = std::max(std::min(width, height) / 40, 8.0);
            // cairo_restore does not bring back the path, so a point left by the text could
            // otherwise be joined to the circle.
            cairo_new_path(context);
            // The pointer is stored as fractions of the picture from its top left, so (0.5, 0.5)
            // is the centre at any size.
            cairo_arc(context, width * window->pointer->x, height * window->pointer->y, radius, 0, 2 * M_PI);
            setColour(context, window->pressed ? systemRed : systemYellow);
            cairo_fill(context);
        }
    }

    cairo_restore(context);
}

}  // namespace Pravio
