/*
 * Ties a small form to one HostLink in both directions. The change watcher calls refresh(), which
 * copies the link's name, phase, busy flag and status into the widgets; edits in the field travel
 * back through submitCode(). Typing passes codeChanged(), which filters by phase and by the form
 * of the code, while Return passes submit(), which sends the text unfiltered. These three do
 * nothing when the link is null.
 */
#include "app/pages/PairCodeEntry.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "app/pages/ChangeWatch.h"
#include "shared/identity/Pairing.h"
#include "shared/ui/PeerLabel.h"
#include "shared/ui/Spinner.h"
#include "shared/ui/Theme.h"
#include "viewing/HostLink.h"

namespace Pravio {

PairCodeEntry::PairCodeEntry(std::shared_ptr<HostLink> link, QWidget* parent)
    : QWidget(parent),
      link_(std::move(link)),
      watch_(new ChangeWatch(this, [this] { refresh(); })),
      title_(new PeerLabel(this)),
      field_(new QLineEdit(this)),
      spinner_(new Spinner(16, this)),
      status_(new PeerLabel(this)) {
    setObjectName("pairCodeEntry");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    title_->setObjectName("pairingTitle");
    title_->setFont(Theme::font(13.5, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_);

    field_->setObjectName("pairingCode");
    field_->setAccessibleName("Pairing code");
    field_->setPlaceholderText("0000 0000");
    QFont codeFont = Theme::font(24, QFont::DemiBold);
    codeFont.setStyleHint(QFont::SansSerif);
    field_->setFont(codeFont);
    field_->setAlignment(Qt::AlignCenter);
    field_->setFrame(false);
    field_->setMaximumWidth(220);
    // No autocompletion history, no context-menu copy of a remembered code: the field holds the code
    // only as long as the link pairs.
    field_->setContextMenuPolicy(Qt::NoContextMenu);
    layout->addWidget(field_, 0, Qt::AlignHCenter);

    layout->addWidget(spinner_, 0, Qt::AlignHCenter);
    status_->setObjectName("pairingStatus");
    status_->setFont(Theme::font(12));
    status_->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_);

    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) { codeChanged(text); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { applyTheme(); });
    applyTheme();
    Theme::followFieldInks(*field_);
    // The watcher's callback uses title_, field_, spinner_ and status_, which are initialised
    // after watch_ itself. Watching therefore starts only here, once they all exist, and the
    // refresh() below shows the link's present state without waiting for a change.
    watch_->watch(link_);
    refresh();
}

void PairCodeEntry::codeChanged(const QString& text) {
    // The clear() in refresh() raises textChanged and lands here again with an empty text; the
    // link has left pairing by then, so nothing is sent.
    if (!link_ || link_->phase() != HostLink::Phase::pairing) {
        return;
    }
    const std::string typed = text.toStdString();
    // normalize() serves only as a test: the link gets the text as typed. Each further edit that
    // leaves a well-formed text submits again.
    if (Pairing::normalize(typed)) {
        link_->submitCode(typed);
    }
}

void PairCodeEntry::submit() {
    if (link_) {
        link_->submitCode(field_->text().toStdString());
    }
}

void PairCodeEntry::refresh() {
    if (!link_) {
        return;
    }
    title_->setPeerText("Enter the code " + QString::fromStdString(link_->name()) + " shows");
    // The test for text spares a needless clear() on each later refresh.
    if (link_->phase() != HostLink::Phase::pairing && !field_->text().isEmpty()) {
        // The code is worth nothing once the pairing ended, and must not linger on screen.
        field_->clear();
    }
    const bool busy = link_->pairingBusy();
    spinner_->setVisible(busy);
    const QString status = QString::fromStdString(link_->status());
    status_->setPeerText(status);
    // Spinner and status exclude each other: while the link is busy its status stays hidden, and
    // an idle link with an empty status shows neither.
    status_->setVisible(!busy && !status.isEmpty());
}

void PairCodeEntry::applyTheme() {
    field_->setStyleSheet(Theme::filledFieldSheet(8));
    // Starting from the label's current palette changes the text colour alone. The colour is a
    // computed value, so it has to be worked out again on each appearance change.
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, Theme::readable(Theme::orange(), Theme::surface()));
    status_->setPalette(palette);
}

}  // namespace Pravio
