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

// The pieces the menu window's pages are built from: buttons, labels, symbols and the safe form of
// text from other devices, in one place so every page looks the same. Colours and fonts come from Theme.
class MenuLook final {
public:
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
