#pragma once

#include <QColor>
#include <QRectF>
#include <string_view>

class QPainter;

namespace Pravio {

// Our own line drawings of the symbols the interface names (the names are those of the symbol
// set the design was drawn with: "xmark", "chevron.left", "rectangle.on.rectangle" ...). Each is
// drawn on a 24-unit grid, fitted into the largest square centred in the target rectangle, with
// strokes as heavy as the weight asks. An unknown name draws nothing.
class Glyph final {
public:
    enum class Weight { light, regular, medium, semibold, bold };

    static bool has(std::string_view name);
    static void paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color,
                      Weight weight = Weight::regular);
    // The side of the square a symbol takes when set in the system font at `points`.
    static double side(double points) { return points * 1.25; }
};

}  // namespace Pravio
