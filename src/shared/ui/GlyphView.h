#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <string>

#include "shared/ui/Glyph.h"

namespace Pravio {

// One symbol as a widget, set at `points` in the system font, in a colour that is asked for at
// each paint (pass a theme colour such as &Theme::accent so it follows the appearance).
class GlyphView : public QWidget {
public:
    GlyphView(std::string symbol, double points, std::function<QColor()> color,
              Glyph::Weight weight = Glyph::Weight::regular, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);
    void setColor(std::function<QColor()> color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    double points_;
    std::function<QColor()> color_;
    Glyph::Weight weight_;
};

}  // namespace Pravio
