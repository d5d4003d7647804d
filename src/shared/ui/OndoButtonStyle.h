#pragma once

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <string_view>

class QPainter;

namespace Pravio {

// The theme's button look. `primary` chooses the filled accent gradient with white text over the
// quiet secondary fill; `compact` the smaller size. The whole rectangle, padding included, takes
// clicks; a pressed button is drawn at 75 % opacity.
struct OndoButtonStyle {
    bool primary = false;
    bool compact = false;

    static constexpr double cornerRadius = 8;
    static constexpr double pressedOpacity = 0.75;
    // Space between a symbol and the title beside it.
    static constexpr double symbolSpacing = 5;

    double fontPoints() const { return compact ? 11.5 : 12.5; }
    QFont font() const;
    QMarginsF padding() const;
    QColor textColor() const;

    // The size of a button showing `title` and, when not empty, the symbol `symbol` before it.
    QSizeF sizeFor(const QString& title, std::string_view symbol) const;
    // The rounded background with its edge, filling `rect`.
    void paintBackground(QPainter& painter, const QRectF& rect) const;
    // The whole button: background, then symbol and title centred. `pressed` dims it.
    void paint(QPainter& painter, const QRectF& rect, const QString& title, std::string_view symbol,
               bool pressed) const;
};

}  // namespace Pravio
