/*
 * Keeps the whole cleaned text in full_ and derives the visible text from it. setPeerText() and
 * each resize both end in elide(), so a line that was cut grows back when the label widens.
 */
#include "app/pages/PeerLine.h"

#include <QResizeEvent>

#include "app/pages/MenuLook.h"

namespace Pravio {

PeerLine::PeerLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
    // Ignoring the horizontal hint lets a layout make the label narrower than its text, which is
    // what makes eliding happen.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void PeerLine::setPeerText(std::string_view utf8) {
    full_ = MenuLook::peerText(utf8);
    setAccessibleName(full_);
    elide();
}

QSize PeerLine::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QChar(0x2026)) * 2, QLabel::minimumSizeHint().height()};
}

QSize PeerLine::sizeHint() const {
    // Measured from full_, not from the shown text; otherwise a line once cut would ask only for
    // its cut width.
    return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
}

void PeerLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void PeerLine::elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width()));
    setText(shown);
    // A tooltip is rich text when it looks like markup: escape it.
    setToolTip(shown == full_ ? QString()
                              : QStringLiteral("<qt>") + full_.toHtmlEscaped() + QStringLiteral("</qt>"));
}

}  // namespace Pravio
