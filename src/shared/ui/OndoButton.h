#pragma once

#include <QAbstractButton>
#include <string>

#include "shared/ui/OndoButtonStyle.h"

namespace Pravio {

// A push button drawn in OndoButtonStyle: a title, a symbol (one of Glyph's names), or both with
// the symbol first. The title is also the accessible name unless one is set; a symbol-only button
// needs setAccessibleName. Disabled buttons are drawn faded and take no clicks; a keyboard-focused
// button shows an accent ring.
class OndoButton : public QAbstractButton {
public:
    explicit OndoButton(const QString& title, OndoButtonStyle style = {}, QWidget* parent = nullptr);

    OndoButtonStyle buttonStyle() const { return style_; }
    void setButtonStyle(OndoButtonStyle style);
    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr double disabledOpacity = 0.45;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    OndoButtonStyle style_;
    std::string symbol_;
};

}  // namespace Pravio
