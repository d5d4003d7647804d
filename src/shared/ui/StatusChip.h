#pragma once

#include <QString>
#include <QWidget>

#include "shared/base/DeviceStatus.h"

class QPainter;

namespace Pravio {

// The capsule that states a device's condition: "Connected", "Connecting", "Paired", "Unpaired"
// or "LIVE". Its text is also its accessible name.
class StatusChip : public QWidget {
public:
    using Kind = DeviceStatus;

    explicit StatusChip(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }
    void setKind(Kind kind);

    static QString text(Kind kind);
    struct Colors {
        QColor text;
        QColor fill;
        QColor border;
    };
    static Colors colors(Kind kind);
    // The chip as a view that paints its content in one pass draws it.
    static QSizeF sizeFor(Kind kind);
    static void paint(QPainter& painter, const QRectF& box, Kind kind);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
};

}  // namespace Pravio
