#pragma once

#include <QWidget>
#include <functional>

class QLabel;

namespace Pravio {

class SwitchButton;

// The card with the main switch for mirroring this computer. Only the switch changes it.
class BigMirrorToggle : public QWidget {
public:
    BigMirrorToggle(const QString& title, bool compact, QWidget* parent = nullptr);
    void setOn(bool on);
    bool isOn() const;
    SwitchButton* toggle() const { return switch_; }
    std::string symbol() const;

    // The person flipped the switch.
    std::function<void(bool on)> onToggled;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SwitchButton* switch_;
    QLabel* title_;
};

}  // namespace Pravio
