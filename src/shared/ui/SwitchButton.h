#pragma once

#include <QAbstractButton>

namespace Pravio {

// An on/off switch: a capsule track, accent-tinted while on, with a round knob. A checkable
// button, so a screen reader reads and toggles it as one. `toggled` is the person's change (a
// click, a key or a screen reader's toggle); showing a state with setState emits nothing.
class SwitchButton : public QAbstractButton {
public:
    explicit SwitchButton(const QString& accessibleName, bool mini = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    void setState(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    bool mini_;
};

}  // namespace Pravio
