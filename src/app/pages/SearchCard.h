#pragma once

#include <QAbstractButton>

namespace Pravio {

// The dashed "Search Devices" card that ends the device chooser: a large symbol over bold text
// when it is more than 100 points high, else one line of symbol and text.
class SearchCard : public QAbstractButton {
public:
    explicit SearchCard(double height, QWidget* parent = nullptr);

    bool isLarge() const { return height_ > 100; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    double height_;
};

}  // namespace Pravio
