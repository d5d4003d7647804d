#pragma once

#include <QGraphicsEffect>
#include <QObject>

namespace Pravio {

// Draws a widget, children included, scaled about its centre (through a pixmap of the widget);
// at scale 1 it passes the drawing through untouched. Lets a row grow under focus although its content is
// made of child widgets.
class ScaleEffect final : public QGraphicsEffect {
    Q_OBJECT

public:
    explicit ScaleEffect(QObject* parent = nullptr);

    double scale() const { return scale_; }
    void setScale(double scale);

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    double scale_ = 1.0;
};

}  // namespace Pravio
