/*
 * Keeps the safe text in full_ and gives QLabel only as much of it as fits. A new text, a resize
 * or a font change each runs elide again, which always starts from full_, so a widened label gets
 * its text back.
 */
#include "shared/ui/PeerLabel.h"

#include <QEvent>
#include <QFontMetrics>

#include "shared/ui/PeerText.h"

namespace Pravio {

PeerLabel::PeerLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

PeerLabel::PeerLabel(const QString& text, QWidget* parent) : PeerLabel(parent) {
    setPeerText(text);
}

void PeerLabel::setPeerText(const QString& text) {
    full_ = PeerText::safe(text);
    setAccessibleName(full_);
    updateGeometry();
    elide();
}

QSize PeerLabel::minimumSizeHint() const {
    auto size = QLabel::minimumSizeHint();
    // Room for the ellipsis alone is enough, so a layout may squeeze the label well below its
    // text.
    size.setWidth(fontMetrics().horizontalAdvance(QChar(0x2026)) + contentsMargins().left() +
                  contentsMargins().right());
    return size;
}

QSize PeerLabel::sizeHint() const {
    const auto margins = contentsMargins();
    // Measured from full_, not from the shown text; otherwise a label once elided would ask for no
    // more than its shortened width.
    return {fontMetrics().horizontalAdvance(full_) + margins.left() + margins.right() + 1,
            QLabel::sizeHint().height()};
}

void PeerLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void PeerLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        elide();
    }
}

void PeerLabel::elide() {
    const int width = contentsRect().width();
    const auto shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(width, 0));
    // Setting a text makes QLabel update its layout, so an unchanged one is left alone.
    if (shown != text()) {
        setText(shown);
    }
    setToolTip(shown != full_ ? PeerText::toolTip(full_) : QString());
}

}  // namespace Pravio
