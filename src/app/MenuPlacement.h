#pragma once

#include <QRect>

namespace Pravio {

// Where the tray's window goes: beside its icon, on the side away from the panel the icon sits in,
// inside the screen's free area (without the panels that reserve room) and never over the icon.
namespace MenuPlacement {

enum class Side { top, bottom, left, right };

// The edge of the screen whose panel holds `icon`. A panel that reserves its room lies outside
// `area`; one that doesn't is told by the edge the icon is nearest, and a point away from every
// edge (the cursor, where the tray gives no icon) by the half of the screen it is in.
Side panelSide(QRect icon, QRect area);

// The part of `area` the window may take: all of it but the panel's side up to just past the icon.
QRect room(QRect icon, QRect area);

// The window's frame for content `size`: against the icon's side of `room`, centred on the icon
// along the panel as far as the room allows, and no taller than the room. An icon of no size
// (none known) puts the window at the top centre of `area`.
QRect place(QRect icon, QRect area, QSize size);

// Between the icon and the window.
inline constexpr int gap = 6;

}  // namespace MenuPlacement

}  // namespace Pravio
