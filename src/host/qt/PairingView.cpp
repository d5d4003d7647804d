#include "host/qt/PairingView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "host/qt/PairingCodeField.h"

namespace Pravio {
namespace {

constexpr int panelWidth = 420;
constexpr int panelHeight = 300;
constexpr int inset = 24;
constexpr int longestName = 256;

// A device's name as the peer sent it, made safe to show on one line: control and direction
// characters replaced, cut to a bounded length (the label elides what does not fit).
QString oneLinePeerText(const std::string& text) {
    QString shown = QString::fromUtf8(
        text.data(), static_cast<qsizetype>(std::min<std::size_t>(text.size(), 4 * longestName)));
    QString out;
    out.reserve(shown.size());
    for (const QChar c : shown) {
        const char16_t u = c.unicode();
        const bool direction = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
                               u == 0x200F || u == 0x061C;
        out += (c.category() == QChar::Other_Control || direction || u == 0x2028 || u == 0x2029)
                   ? QChar(0xFFFD)
                   : c;
    }
    return out.left(longestName);
}

QFont sized(const QFont& base, double points, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    // One spec point is one pixel; type sizes shrink by three quarters.
    font.setPointSizeF(points * 0.75);
    font.setWeight(weight);
    return font;
}

}  // namespace

PairingView::PairingView(QWidget* parent, Clock clock)
    : QWidget(parent), clock_(clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); }) {
    setObjectName("pairingPanel");
    setAccessibleName("Pairing");
    setFixedSize(panelWidth, panelHeight);
    setFocusPolicy(Qt::NoFocus);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(16);

    auto* mark = new QLabel(this);
    mark->setObjectName("pairingMark");
    mark->setAccessibleName("Pravio");
    mark->setFixedSize(44, 44);
    column->addWidget(mark, 0, Qt::AlignHCenter);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(5);
    title_ = new QLabel(this);
    title_->setObjectName("pairingTitle");
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(false);
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(sized(font(), 17, QFont::Bold));
    title_->setFixedWidth(panelWidth - 2 * inset);
    heading->addWidget(title_);
    auto* hint = new QLabel("Enter this code on the device", this);
    hint->setObjectName("pairingHint");
    hint->setAccessibleName(hint->text());
    hint->setTextFormat(Qt::PlainText);
    hint->setAlignment(Qt::AlignCenter);
    hint->setFont(sized(font(), 12.5));
    heading->addWidget(hint);
    column->addLayout(heading);

    code_ = new PairingCodeField(this);
    column->addWidget(code_, 0, Qt::AlignHCenter);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    countdown_ = new QLabel(this);
    countdown_->setObjectName("pairingCountdown");
    countdown_->setTextFormat(Qt::PlainText);
    QFont digits = sized(font(), 11.5);
    digits.setStyleHint(QFont::Monospace);
    countdown_->setFont(digits);
    footer->addWidget(countdown_);
    footer->addStretch(1);
    notNow_ = new QPushButton("Not Now", this);
    notNow_->setObjectName("pairingNotNow");
    notNow_->setAccessibleName("Not Now");
    notNow_->setFocusPolicy(Qt::NoFocus);
    connect(notNow_, &QPushButton::clicked, this, [this] {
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
    setPrompt(std::nullopt);
}

PairingView::~PairingView() = default;

QString PairingView::countdownText(HostController::Date now, std::optional<HostController::Date> expires) {
    long long seconds = 0;
    if (expires) {
        seconds =
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(*expires - now).count());
    }
    return QString::asprintf("Expires in %lld:%02lld", seconds / 60, seconds % 60);
}

void PairingView::setPrompt(const std::optional<HostController::PairingPrompt>& prompt) {
    prompt_ = prompt;
    showTitle();
    code_->setCode(prompt_ ? QString::fromStdString(prompt_->code) : QString());
    tick();
}

void PairingView::showTitle() {
    const QString full =
        "Pair " + (prompt_ ? oneLinePeerText(prompt_->deviceName) : QStringLiteral("a device"));
    const QString shown = title_->fontMetrics().elidedText(full, Qt::ElideRight, title_->width());
    title_->setText(shown);
    title_->setAccessibleName(shown);
}

void PairingView::tick() {
    const QString text = countdownText(clock_(), prompt_ ? std::optional(prompt_->expires) : std::nullopt);
    // An unchanged text is not set again, so nothing redraws between the seconds.
    if (countdown_->text() != text) {
        countdown_->setText(text);
        countdown_->setAccessibleName(text);
    }
}

void PairingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showTitle();
}

}  // namespace Pravio
