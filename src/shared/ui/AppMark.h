#pragma once

#include <QWidget>

namespace Pravio {

// The application's mark: a rounded square with the accent gradient, a faint white edge and the
// two-screen symbol in white, `size` points on each side.
class AppMark final : public QWidget {
public:
    explicit AppMark(double size, QWidget* parent = nullptr);

    double markSize() const { return size_; }
    QSize sizeHint() const override;

    // Draws the mark into the largest square centred in `rect`.
    static void paint(QPainter& painter, const QRectF& rect);
    static double cornerRadius(double size) { return 0.27 * size; }
    static double symbolPoints(double size) { return 0.44 * size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
};

}  // namespace Pravio
