#pragma once

#include <QRectF>
#include <QSizeF>

#include "app/pages/StatusChip.h"
#include "viewing/Device.h"

class QPainter;

namespace Pravio {

// The chip of a device of the viewer's list.
StatusChip::Kind statusKind(ChipKind kind);

// The chip drawn by a view that paints its content in one pass, as StatusChip draws itself.
QSizeF statusChipSize(StatusChip::Kind kind);
void paintStatusChip(QPainter& painter, const QRectF& box, StatusChip::Kind kind);

}  // namespace Pravio
