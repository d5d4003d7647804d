#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace Pravio {

// A button that is a whole row or tile, drawn in RowButtonStyle. Its content is child widgets in
// its layout, what a subclass paints in paintContent, or both; all of it grows with the focus
// scale (drawn through a ScaleEffect, so leave the row 3 % of room to grow into). Focus changes
// animate (ease-out, 0.15 s); a press changes the fill at once.
class RowButton : public QAbstractButton {
public:
    explicit RowButton(QWidget* parent = nullptr);

    // The scale in effect now, between 1 and RowButtonStyle::focusedScale.
    double currentScale() const { return scale_; }
    bool focused() const { return hasFocus(); }

    QSize sizeHint() const override;

protected:
    // Draws the content in `rect`. The default draws nothing.
    virtual void paintContent(QPainter& painter, const QRectF& rect);

    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void animateTo(double scale);
    void applyScale();

    double scale_ = 1.0;
    QVariantAnimation* animation_;
};

}  // namespace Pravio
