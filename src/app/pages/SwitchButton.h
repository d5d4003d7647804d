#pragma once

#include <QAbstractButton>

namespace Pravio {

// An on/off switch: a capsule track, accent-tinted while on, with a round knob. A checkable
// button, so a screen reader reads and toggles it as one.
class SwitchButton : public QAbstractButton {
public:
    explicit SwitchButton(const QString& accessibleName, bool mini = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    bool mini_;
};

}  // namespace Pravio
