/*
 * Builds the whole panel once, in the constructor, and afterwards only changes texts and colours
 * in place. setPrompt stores the prompt and passes it on to the title, the code field and the
 * countdown; from then on a one-second timer drives tick, which compares the clock with the stored
 * expiry. Colours take their own path through applyColours, at construction and again when Theme
 * reports a new appearance. Reaching zero changes nothing but the countdown's text: the prompt
 * stays until setPrompt is called again.
 */
#include "host/qt/PairingView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "host/qt/PairingCodeField.h"
#include "shared/ui/AppMark.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/PeerLabel.h"
#include "shared/ui/PeerText.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

constexpr int panelWidth = 420;
constexpr int panelHeight = 300;
constexpr int inset = 24;

// Starts from the widget's current palette, so its other roles keep their colours.
void setColour(QWidget& widget, QColor colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget.setPalette(palette);
}

}  // namespace

// An empty clock is replaced by the system clock here, so tick can call clock_ without a check.
PairingView::PairingView(QWidget* parent, Clock clock)
    : GlassBackground(14, parent),
      clock_(clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); }) {
    setObjectName("pairingPanel");
    setAccessibleName("Pairing");
    setFixedSize(panelWidth, panelHeight);
    setFocusPolicy(Qt::NoFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(16);

    auto* mark = new AppMark(44, this);
    mark->setObjectName("pairingMark");
    mark->setAccessibleName("Pravio");
    column->addWidget(mark, 0, Qt::AlignHCenter);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(5);
    title_ = new PeerLabel(this);
    title_->setObjectName("pairingTitle");
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(Theme::font(17, QFont::Bold));
    // The full width between the insets, 420 - 2 * 24 = 372, however long the device's name is.
    title_->setFixedWidth(panelWidth - 2 * inset);
    heading->addWidget(title_);
    hint_ = new QLabel("Enter this code on the device", this);
    auto* hint = hint_;
    hint->setObjectName("pairingHint");
    hint->setAccessibleName(hint->text());
    hint->setTextFormat(Qt::PlainText);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFont(Theme::font(12.5));
    heading->addWidget(hint);
    column->addLayout(heading);

    code_ = new PairingCodeField(this);
    column->addWidget(code_, 0, Qt::AlignHCenter);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    countdown_ = new QLabel(this);
    countdown_->setObjectName("pairingCountdown");
    countdown_->setTextFormat(Qt::PlainText);
    QFont digits = Theme::font(11.5);
    countdown_->setFont(digits);
    footer->addWidget(countdown_);
    footer->addStretch(1);
    notNow_ = new OndoButton("Not Now", OndoButtonStyle{.primary = false, .compact = true}, this);
    notNow_->setObjectName("pairingNotNow");
    notNow_->setAccessibleName("Not Now");
    notNow_->setFocusPolicy(Qt::NoFocus);
    // onNotNow is looked up at the click, so the owner may set it after construction; until then a
    // click does nothing.
    connect(notNow_, &QAbstractButton::clicked, this, [this] {
        if (onNotNow) {
            onNotNow();
        }
    });
    footer->addWidget(notNow_);
    column->addLayout(footer);

    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_->start();
    // With `this` as the context, the connection ends with the view and Theme can't call into a
    // destroyed one.
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] { applyColours(); });
    applyColours();
    // Comes last because it writes to the title, code field and countdown, which must exist by
    // now.
    setPrompt(std::nullopt);
}

void PairingView::applyColours() {
    setColour(*title_, Theme::ink());
    setColour(*hint_, Theme::text(&Theme::inkSecondary));
    setColour(*countdown_, Theme::text(&Theme::inkTertiary));
    code_->setColours(Theme::ink(), Theme::fill(), Theme::lineStrong());
}

PairingView::~PairingView() = default;

// With 125.9 s left the cast gives 125, shown as 2:05; a passed or absent expiry shows 0:00.
QString PairingView::countdownText(HostController::Date now, std::optional<HostController::Date> expires) {
    long long seconds = 0;
    if (expires) {
        seconds =
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(*expires - now).count());
    }
    return QString::asprintf("Expires in %lld:%02lld", seconds / 60, seconds % 60);
}

// prompt_ is set first, since showTitle and tick read it. Calling tick here shows the new expiry
// at once instead of at the timer's next timeout.
void PairingView::setPrompt(const std::optional<HostController::PairingPrompt>& prompt) {
    prompt_ = prompt;
    showTitle();
    code_->setCode(prompt_ ? QString::fromStdString(prompt_->code) : QString());
    tick();
}

// The name comes from the prompt and goes through PeerText::safe before it joins the title.
void PairingView::showTitle() {
    title_->setPeerText("Pair " + (prompt_ ? PeerText::safe(std::string_view(prompt_->deviceName))
                                           : QStringLiteral("a device")));
}

void PairingView::tick() {
    const QString text = countdownText(clock_(), prompt_ ? std::optional(prompt_->expires) : std::nullopt);
    // An unchanged text is not set again, so nothing redraws between the seconds.
    if (countdown_->text() != text) {
        countdown_->setText(text);
        countdown_->setAccessibleName(text);
    }
}

}  // namespace Pravio
