/*
 * Gives the menu's pages their shared buttons, labels, symbols and peer text through static
 * methods that keep no state. Widgets made here belong to the parent passed in, which deletes
 * them.
 */
#include "app/pages/MenuLook.h"

#include <QLabel>
#include <QPainter>

#include "shared/ui/Glyph.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/PeerText.h"
#include "shared/ui/PlatformKind.h"
#include "shared/ui/Theme.h"

namespace Pravio {

QAbstractButton* MenuLook::button(const QString& title, bool primary, bool compact, const QString& objectName,
                                  QWidget* parent) {
    auto* button = new OndoButton(title, OndoButtonStyle{primary, compact}, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(title);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* MenuLook::label(const QString& text, double points, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel guesses the format, and text that looks like markup would be rendered as
    // such.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(points, weight));
    label->setAccessibleName(text);
    return label;
}

void MenuLook::paintSymbol(QPainter& painter, const QRectF& rect, std::string_view symbol,
                           const QColor& color) {
    Glyph::paint(painter, rect, symbol, color, Glyph::Weight::semibold);
}

std::string MenuLook::platformSymbol(std::string_view platform) {
    // The namespace is needed: the bare name would find this method, which hides the free
    // function.
    return std::string(Pravio::platformSymbol(platformKind(platform)));
}

QString MenuLook::peerText(std::string_view utf8) {
    return PeerText::safe(utf8);
}

}  // namespace Pravio
