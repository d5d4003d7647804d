/*
 * Swaps a short note in for another widget and back again when a one-shot timer runs out.
 */
#include "shared/ui/CopiedNote.h"

#include "shared/ui/Theme.h"

namespace Pravio {

CopiedNote::CopiedNote(QWidget* parent, QWidget* standsInFor) : QLabel(parent), standsInFor_(standsInFor) {
    setObjectName("copiedNote");
    setTextFormat(Qt::PlainText);
    setText(QString::fromUtf8("\u2713 Copied"));
    setAccessibleName("Copied");
    setFont(Theme::font(12, QFont::DemiBold));
    Theme::followTextColor(*this, &Theme::ink);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    timer_.setSingleShot(true);
    timer_.setInterval(shownMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] { end(); });
}

void CopiedNote::flash() {
    if (standsInFor_) {
        standsInFor_->hide();
    }
    show();
    // Starting a running timer restarts it: a second flash after 1500 ms keeps the note up until
    // 3500 ms.
    timer_.start();
}

void CopiedNote::end() {
    hide();
    if (standsInFor_) {
        standsInFor_->show();
    }
}

}  // namespace Pravio
