#pragma once

#include <QColor>
#include <QLineEdit>

namespace Pravio {

// The code of the pairing panel: eight boxes in two groups of four, one character each. The
// field's own text is the code ("--------" when there is none), so a screen reader reads exactly
// that (a read-only text field offers its text to AT-SPI, a label only its name) and nothing else
// carries it. It never takes focus. Main thread only.
class PairingCodeField final : public QLineEdit {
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
