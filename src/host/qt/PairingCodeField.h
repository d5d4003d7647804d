#pragma once

#include <QColor>
#include <QLabel>

namespace Pravio {

// The code of the pairing panel: eight boxes in two groups of four, one character each. The
// label's own text is the code ("--------" when there is none), so a screen reader reads exactly
// that and nothing else carries it. Main thread only.
class PairingCodeField final : public QLabel {
public:
    explicit PairingCodeField(QWidget* parent = nullptr);

    // The eight characters shown; anything but eight is shown as dashes.
    void setCode(const QString& code);

    void setColours(QColor text, QColor fill, QColor stroke);

    static constexpr int boxWidth = 38;
    static constexpr int boxHeight = 50;
    static constexpr int boxSpacing = 5;
    static constexpr int groupSpacing = 14;

private:
    void paintEvent(QPaintEvent* event) override;

    QColor text_;
    QColor fill_;
    QColor stroke_;
};

}  // namespace Pravio
