#pragma once

#include <QColor>
#include <QImage>

class QPainter;

namespace Pravio {

// The program's two-screen glyph: a faint back screen (solid while something streams) behind a
// solid front screen with a gap around it and a small window cut out of it. Drawn in an 18 x 15
// box in one colour, with transparency for the gap and the cut-out.
struct MenuBarGlyph {
    static constexpr double width = 18;
    static constexpr double height = 15;

    // Draws into the painter's 18 x 15 box at its origin (y grows downwards, as in Qt); the clear
    // steps need a target with an alpha channel.
    static void draw(QPainter& painter, bool active, QColor colour);
    // The glyph centred in a transparent square of `size` pixels (the tray's 22).
    static QImage image(bool active, QColor colour, int size = 22);
};

}  // namespace Pravio
