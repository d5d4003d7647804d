/*
 * Draws named symbols as vector paths. Glyph::paint looks the name up in a fixed table, maps a
 * 24-unit grid onto the target square and hands the drawing function an Ink, which bundles the
 * painter with the pen and colour. The drawings work in grid units only, so strokes grow with the
 * symbol. Parts that overlap are separated by clipping or subtracting paths instead of painting
 * over in a background colour, so whatever lies behind shows through the gaps.
 */
#include "shared/ui/Glyph.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <algorithm>
#include <array>
#include <utility>

namespace Pravio {
namespace {

// Everything is drawn in a 24 by 24 unit box; `pen` is the stroke of the chosen weight and the
// painter's brush is empty unless a drawing sets one.
struct Ink {
    QPainter& p;
    QPen pen;
    QColor color;

    // Sets both pen and brush on each call, because fill() leaves the painter without a pen;
    // drawings can thus mix the two in any order.
    void stroke(const QPainterPath& path) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    void fill(const QPainterPath& path) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    }
    void line(double x1, double y1, double x2, double y2) {
        p.setPen(pen);
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    }
    // Needs at least one point, since the first is read unconditionally. The points form one path,
    // so corners get the pen's round join.
    void polyline(std::initializer_list<QPointF> points) {
        QPainterPath path;
        auto it = points.begin();
        path.moveTo(*it);
        for (++it; it != points.end(); ++it) {
            path.lineTo(*it);
        }
        stroke(path);
    }
    // The outline a stroke of `path` covers, for cutting gaps and holes.
    QPainterPath outline(const QPainterPath& path, double extra = 0) const {
        QPainterPathStroker stroker;
        stroker.setWidth(pen.widthF() + extra);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        return stroker.createStroke(path);
    }
};

QPainterPath roundedRect(double x1, double y1, double x2, double y2, double radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(x1, y1), QPointF(x2, y2)), radius, radius);
    return path;
}

QPainterPath circle(double cx, double cy, double r) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

// Radio waves: arcs left and right of (cx, cy), at the given radii.
void waves(Ink& ink, double cx, double cy, std::initializer_list<double> radii) {
    for (double r : radii) {
        const QRectF box(cx - r, cy - r, 2 * r, 2 * r);
        QPainterPath right;
        // Angles run counterclockwise from three o'clock: the right arc spans -40 to 40 degrees,
        // the left one 140 to 220. Moving to the arc's start first matters, as arcTo would
        // otherwise join it to the path's origin with a straight line.
        right.arcMoveTo(box, -40);
        right.arcTo(box, -40, 80);
        QPainterPath left;
        left.arcMoveTo(box, 140);
        left.arcTo(box, 140, 80);
        ink.stroke(right);
        ink.stroke(left);
    }
}

void twoScreens(Ink& ink) {
    const auto front = roundedRect(2.5, 8.5, 16.5, 19.5, 2.2);
    const auto back = roundedRect(7.5, 4, 21.5, 15, 2.2);
    ink.p.save();
    QPainterPath outside;
    outside.addRect(QRectF(-4, -4, 32, 32));
    // Keeps the back screen out of the front one and a margin around it. At a pen of 1.7 the
    // outline is 1.7 + 2.72 = 4.42 wide, 2.21 on each side of the front's edge; the front's own
    // stroke covers 0.85 of that, leaving a gap of 1.36. The outer rectangle exceeds the 24-unit
    // box by 4 on each side, so strokes near the border aren't cut.
    ink.p.setClipPath(outside.subtracted(front.united(ink.outline(front, ink.pen.widthF() * 1.6))));
    ink.stroke(back);
    ink.p.restore();
    // Drawn after the restore, because the clip excludes exactly this area.
    ink.stroke(front);
}

void phone(Ink& ink, double x1, double y1, double x2, double y2) {
    // Corners follow the width: a body 10 wide gets a radius of 3, one 7 wide gets 2.1.
    ink.stroke(roundedRect(x1, y1, x2, y2, (x2 - x1) * 0.3));
    const double mid = (x1 + x2) / 2;
    ink.line(mid - 1.2, y1 + 2.3, mid + 1.2, y1 + 2.3);
}

using Drawing = void (*)(Ink&);

// The table is built on first use and shared afterwards. Its length is part of the type: further
// entries need the 23 raised in both places, and too few would leave pairs with an empty name and
// a null drawing. The lambdas must not capture anything, or they no longer convert to a plain
// function pointer.
const std::array<std::pair<std::string_view, Drawing>, 23>& drawings() {
    static const std::array<std::pair<std::string_view, Drawing>, 23> table{{
        {"rectangle.on.rectangle", [](Ink& ink) { twoScreens(ink); }},
        {"arrow.down.right.and.arrow.up.left",
         [](Ink& ink) {
             ink.line(4, 4, 10.5, 10.5);
             ink.polyline({{10.5, 5}, {10.5, 10.5}, {5, 10.5}});
             ink.line(20, 20, 13.5, 13.5);
             ink.polyline({{13.5, 19}, {13.5, 13.5}, {19, 13.5}});
         }},
        {"dot.radiowaves.left.and.right",
         [](Ink& ink) {
             ink.fill(circle(12, 12, 2.3));
             waves(ink, 12, 12, {5.5, 9.5});
         }},
        {"laptopcomputer",
         [](Ink& ink) {
             ink.stroke(roundedRect(4.5, 5, 19.5, 16, 1.6));
             ink.line(1.5, 19.5, 22.5, 19.5);
         }},
        {"iphone", [](Ink& ink) { phone(ink, 7, 2, 17, 22); }},
        {"ipad",
         [](Ink& ink) {
             ink.stroke(roundedRect(4, 2.5, 20, 21.5, 2.6));
             ink.line(11, 19, 13, 19);
         }},
        {"appletv",
         [](Ink& ink) {
             ink.stroke(roundedRect(2, 4, 22, 17, 2));
             ink.line(8, 20.5, 16, 20.5);
         }},
        {"display",
         [](Ink& ink) {
             ink.stroke(roundedRect(2, 3.5, 22, 16, 2));
             ink.line(12, 16, 12, 20);
             ink.line(8, 20.5, 16, 20.5);
         }},
        {"pc",
         [](Ink& ink) {
             ink.stroke(roundedRect(1.5, 4, 14.5, 14.5, 1.5));
             ink.line(8, 14.5, 8, 18.5);
             ink.line(5, 19, 11, 19);
             ink.stroke(roundedRect(17, 4, 22.5, 20, 1.2));
             ink.line(18.8, 7.5, 20.7, 7.5);
         }},
        {"xmark",
         [](Ink& ink) {
             ink.line(6, 6, 18, 18);
             ink.line(18, 6, 6, 18);
         }},
        {"gearshape",
         [](Ink& ink) {
             for (int i = 0; i < 8; ++i) {
                 // Saved and restored for each tooth, so the rotations don't add up. A tooth
                 // starts at radius 6.8, inside the stroke of the ring at 6.6, and so joins it
                 // without a gap.
                 ink.p.save();
                 ink.p.translate(12, 12);
                 ink.p.rotate(i * 45.0);
                 ink.line(0, -6.8, 0, -9.6);
                 ink.p.restore();
             }
             ink.stroke(circle(12, 12, 6.6));
             ink.stroke(circle(12, 12, 2.6));
         }},
        {"chevron.left",
         [](Ink& ink) {
             ink.polyline({{15, 4.5}, {7.5, 12}, {15, 19.5}});
         }},
        {"chevron.right",
         [](Ink& ink) {
             ink.polyline({{9, 4.5}, {16.5, 12}, {9, 19.5}});
         }},
        {"checkmark.circle.fill",
         [](Ink& ink) {
             QPainterPath check;
             check.moveTo(7.2, 12.3);
             check.lineTo(10.6, 15.7);
             check.lineTo(16.8, 8.8);
             // The tick is a hole as wide as the pen, so it shows what lies behind the disc and
             // widens with the weight.
             ink.fill(circle(12, 12, 10.5).subtracted(ink.outline(check)));
         }},
        {"rectangle.dashed.badge.record",
         [](Ink& ink) {
             ink.p.save();
             QPainterPath outside;
             outside.addRect(QRectF(-4, -4, 32, 32));
             // The hole has radius 5.8 and the dot 3.8, which leaves 2 units clear between the dot
             // and the dashes.
             ink.p.setClipPath(outside.subtracted(circle(19, 6, 5.8)));
             auto dashed = ink.pen;
             // Dash lengths count in pen widths, so at 1.7 a dash and a gap are 2.38 units each.
             // Round caps would add half a pen width to both ends of a dash and shrink the gap
             // from 1.4 to 0.4 widths, hence the flat cap.
             dashed.setDashPattern({1.4, 1.4});
             dashed.setCapStyle(Qt::FlatCap);
             ink.p.setPen(dashed);
             ink.p.setBrush(Qt::NoBrush);
             // Drawn directly, since stroke() would put the solid pen back.
             ink.p.drawPath(roundedRect(2, 5, 19, 20, 2));
             ink.p.restore();
             ink.fill(circle(19, 6, 3.8));
         }},
        {"cursorarrow.click.2",
         [](Ink& ink) {
             QPainterPath arrow;
             arrow.moveTo(10, 9);
             arrow.lineTo(10, 22);
             arrow.lineTo(13.2, 18.8);
             arrow.lineTo(15.6, 23.2);
             arrow.lineTo(17.6, 22.2);
             arrow.lineTo(15.3, 17.8);
             arrow.lineTo(19.8, 17.6);
             arrow.closeSubpath();
             ink.stroke(arrow);
             // The five rays all aim at the arrow's tip (10, 9) and stop short of it; the
             // directions the arrow's body takes up have none.
             ink.line(10, 2, 10, 4.8);
             ink.line(3, 9, 5.8, 9);
             ink.line(4.9, 3.9, 6.8, 5.8);
             ink.line(15.1, 3.9, 13.2, 5.8);
             ink.line(4.9, 14.1, 6.8, 12.2);
         }},
        {"magnifyingglass",
         [](Ink& ink) {
             ink.stroke(circle(10, 10, 6.5));
             ink.line(14.8, 14.8, 20.5, 20.5);
         }},
        {"square.and.arrow.up",
         [](Ink& ink) {
             ink.polyline({{8.5, 9.5}, {5, 9.5}, {5, 21.5}, {19, 21.5}, {19, 9.5}, {15.5, 9.5}});
             ink.line(12, 2, 12, 14.5);
             ink.polyline({{8, 6}, {12, 2}, {16, 6}});
         }},
        {"plus",
         [](Ink& ink) {
             ink.line(12, 4, 12, 20);
             ink.line(4, 12, 20, 12);
         }},
        {"macwindow",
         [](Ink& ink) {
             ink.stroke(roundedRect(2, 4, 22, 20, 2.5));
             ink.line(2, 9, 22, 9);
         }},
        {"iphone.radiowaves.left.and.right",
         [](Ink& ink) {
             phone(ink, 8.5, 4, 15.5, 20);
             waves(ink, 12, 12, {9.5});
         }},
        {"moon.zzz.fill",
         [](Ink& ink) {
             // The subtracted circle sits up and to the right, leaving a crescent open to the
             // corner where the "z" is drawn.
             ink.fill(circle(10, 14, 8).subtracted(circle(14.5, 9.5, 6.5)));
             ink.polyline({{15, 2.5}, {19, 2.5}, {15, 6.5}, {19, 6.5}});
         }},
        {"rectangle.slash",
         [](Ink& ink) {
             const auto slash = [] {
                 QPainterPath path;
                 path.moveTo(3, 3);
                 path.lineTo(21, 21);
                 return path;
             }();
             ink.p.save();
             QPainterPath outside;
             outside.addRect(QRectF(-4, -4, 32, 32));
             // Clears a band along the slash with the same margin as in twoScreens; the slash
             // itself follows once the clip is gone.
             ink.p.setClipPath(outside.subtracted(ink.outline(slash, ink.pen.widthF() * 1.6)));
             ink.stroke(roundedRect(2, 5, 22, 19, 2));
             ink.p.restore();
             ink.stroke(slash);
         }},
    }};
    return table;
}

Drawing find(std::string_view name) {
    for (const auto& [key, drawing] : drawings()) {
        if (key == name) {
            return drawing;
        }
    }
    return nullptr;
}

// Widths are in grid units: regular is 1.7 in a 24-pixel square and 3.4 in a 48-pixel one. The
// final return serves a value that is none of the enumerators.
double strokeWidth(Glyph::Weight weight) {
    switch (weight) {
        case Glyph::Weight::light:
            return 1.3;
        case Glyph::Weight::regular:
            return 1.7;
        case Glyph::Weight::medium:
            return 2.0;
        case Glyph::Weight::semibold:
            return 2.3;
        case Glyph::Weight::bold:
            return 2.7;
    }
    return 1.7;
}

}  // namespace

bool Glyph::has(std::string_view name) {
    return find(name) != nullptr;
}

void Glyph::paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& color,
                  Weight weight) {
    const auto drawing = find(name);
    const double side = std::min(rect.width(), rect.height());
    // An unknown name or an empty rectangle leaves the painter untouched.
    if (drawing == nullptr || side <= 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The offset is in the caller's units, so it has to come before the scale. A 40 by 20
    // rectangle at the origin gives side 20, an offset of (10, 0) and a scale of 20 / 24.
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    QPen pen(color, strokeWidth(weight), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    Ink ink{painter, pen, color};
    drawing(ink);
    painter.restore();
}

}  // namespace Pravio
