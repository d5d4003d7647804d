#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

namespace Pravio {

// A small indeterminate progress indicator: an arc that turns while the widget is shown.
class Spinner : public QWidget {
public:
    explicit Spinner(int side = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side_, side_}; }
    // Draws in `ink` from now on, whatever the appearance (the theme's secondary ink by default).
    void setInk(QColor ink);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int side_;
    int angle_ = 0;
    QColor ink_;
    QTimer* timer_;
};

}  // namespace Pravio
