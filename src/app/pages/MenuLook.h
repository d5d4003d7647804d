#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>
#include <string_view>

class QAbstractButton;
class QLabel;
class QPainter;
class QRectF;
class QWidget;

namespace Pravio {

// What the menu window's pages draw with: the palette, fonts, buttons, symbols and the safe form
// of text from other devices, in one place so every page looks the same.
class MenuLook final {
public:
    static QColor accent();
    static QColor accentDeep();
    static QColor accentSoft();
    static QColor ink();
    static QColor inkSecondary();
    static QColor inkTertiary();
    static QColor fill();
    static QColor line();
    static QColor lineStrong();
    static QColor background();
    static QColor green();
    static QColor orange();
    static QColor red();
    static QColor withAlpha(QColor color, double alpha);

    // The system font at interface points (one point is one pixel).
    static QFont font(double points, QFont::Weight weight = QFont::Normal);

    // A button in the theme's style; `objectName` and the title (or `accessibleName`) identify it.
    static QAbstractButton* button(const QString& title, bool primary, bool compact,
                                   const QString& objectName, QWidget* parent);
    // A label for our own text.
    static QLabel* label(const QString& text, double points, QFont::Weight weight, QWidget* parent);

    // A symbol (by its design name) in the largest square centred in `rect`.
    static void paintSymbol(QPainter& painter, const QRectF& rect, std::string_view symbol,
                            const QColor& color);
    // A device's platform word to the symbol drawn for it.
    static std::string platformSymbol(std::string_view platform);

    // Text from another device made safe to show on one line (PeerText).
    static QString peerText(std::string_view utf8);
};

}  // namespace Pravio
