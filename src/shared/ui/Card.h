#pragma once

#include <QWidget>

class QVBoxLayout;

namespace Pravio {

// A grouped box: its content stacked top to bottom with no space between, on Theme::fill in a
// rounded rectangle of radius 12 with a one-point Theme::line edge. It adds no padding.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent = nullptr);

    void addWidget(QWidget* widget);
    QVBoxLayout* contentLayout() const { return layout_; }

    static constexpr double cornerRadius = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
};

}  // namespace Pravio
