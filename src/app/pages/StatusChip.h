#pragma once

#include <QWidget>

class QPainter;

#include "viewing/Device.h"

namespace Pravio {

// The capsule that states a device's condition: "Connected", "Connecting", "Paired", "Unpaired" or
// "LIVE", in the kind's colours. Its text is also its accessible name.
class StatusChip : public QWidget {
public:
    explicit StatusChip(ChipKind kind, QWidget* parent = nullptr);

    ChipKind kind() const { return kind_; }
    void setKind(ChipKind kind);
    static QString text(ChipKind kind);
    // The chip drawn by a view that paints its content in one pass.
    static QSize sizeFor(ChipKind kind);
    static void paint(QPainter& painter, const QRectF& box, ChipKind kind);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChipKind kind_;
};

}  // namespace Pravio
