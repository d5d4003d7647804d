#include "viewing/qt/StreamOverlay.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

#include "shared/ui/PeerText.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

constexpr int maximumLineWidth = 420;

void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

}  // namespace

StreamOverlay::Content StreamOverlay::contentFor(const std::string& state,
                                                 const std::optional<std::string>& reason,
                                                 const std::string& host, bool dimmed) {
    Content content;
    content.dimmed = dimmed;
    if (state == "waiting") {
        content.symbol = "\u260E";
        content.lines = {{"Waiting for " + host + " to share its screen", 15, true, false},
                         {"On " + host + ": Pravio \u203A Share This iPhone", 12.5, false, true}};
    } else if (state == "reconnecting") {
        content.spinner = true;
        content.lines = {{"Reconnecting to " + host + "\u2026", 14, false, true}};
    } else if (state == "starting" && reason == "asleep") {
        content.symbol = "\u263E";
        content.lines = {{"Waking " + host + "\u2019s screen\u2026", 15, true, false},
                         {"If it\u2019s locked, type the password with the keyboard.", 12.5, false, true}};
    } else if (state == "ended") {
        content.symbol = "\u2298";
        if (reason && !reason->empty()) {
            content.lines = {{reasonText(*reason), 13, false, true}};
        }
    } else {
        content.spinner = true;
    }
    return content;
}

std::string StreamOverlay::reasonText(const std::string& reason) {
    if (reason == "permission") {
        return "The Mac hasn't allowed Screen Recording for Pravio yet";
    }
    if (reason == "windowClosed") {
        return "The window was closed";
    }
    if (reason == "notFound") {
        return "Not available any more";
    }
    if (reason == "displayRemoved") {
        return "The display was disconnected";
    }
    if (reason == "closed") {
        return "Stopped";
    }
    if (reason == "disconnected") {
        return "Disconnected";
    }
    return reason;
}

StreamOverlay::StreamOverlay(QWidget* parent)
    : QWidget(parent),
      layout_(new QVBoxLayout(this)),
      spinner_(new QProgressBar(this)),
      symbol_(new QLabel(this)) {
    setObjectName("streamOverlay");
    // Clicks pass through the card to the picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    layout_->setContentsMargins(24, 24, 24, 24);
    layout_->setSpacing(12);
    layout_->setAlignment(Qt::AlignCenter);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(120, 6);
    spinner_->setAccessibleName("Progress");
    layout_->addWidget(spinner_, 0, Qt::AlignHCenter);
    symbol_->setTextFormat(Qt::PlainText);
    symbol_->setAlignment(Qt::AlignCenter);
    symbol_->setFont(Theme::font(30, QFont::Medium));
    layout_->addWidget(symbol_, 0, Qt::AlignHCenter);
    show(Content{});
}

void StreamOverlay::show(const Content& content) {
    if (content == content_ && !labels_.empty()) {
        return;
    }
    content_ = content;
    spinner_->setVisible(content.spinner);
    symbol_->setVisible(!content.symbol.empty());
    symbol_->setText(QString::fromStdString(content.symbol));
    // The card always lies on the black behind the picture: it takes the dark appearance's colours.
    setTextColour(*symbol_, content.lines.empty() || content.symbol == "\u2298"
                                ? Theme::inkSecondaryColor().dark
                                : Theme::accentColor().dark);
    for (QLabel* label : labels_) {
        layout_->removeWidget(label);
        delete label;
    }
    labels_.clear();
    for (const Line& line : content.lines) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setText(PeerText::safe(std::string_view(line.text)));
        label->setFont(Theme::font(line.points, line.semibold ? QFont::DemiBold : QFont::Normal));
        // One line where the card has room for it; longer texts wrap at the card's widest.
        label->setMinimumWidth(
            std::min(QFontMetrics(label->font()).horizontalAdvance(label->text()) + 4, maximumLineWidth));
        setTextColour(*label, line.secondary ? Theme::inkSecondaryColor().dark : Theme::inkColor().dark);
        label->setAccessibleName(label->text());
        layout_->addWidget(label, 0, Qt::AlignHCenter);
        // Shown now, not on the layout's later turn: the card's size below must count it.
        label->show();
        labels_.push_back(label);
    }
    layout_->activate();
    adjustSize();
    update();
}

std::vector<std::string> StreamOverlay::texts() const {
    std::vector<std::string> texts;
    for (const QLabel* label : labels_) {
        texts.push_back(label->text().toStdString());
    }
    return texts;
}

void StreamOverlay::paintEvent(QPaintEvent*) {
    // The last picture stays behind the card and may be as light as its text: words lie on a
    // dark card of their own (a lighter one while the host's screen wakes, as it says).
    const bool words = !content_.lines.empty();
    if (!content_.dimmed && !words) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(10, 10, -10, -10), 12, 12);
    painter.fillPath(path, QColor(0, 0, 0, content_.dimmed ? 140 : 217));
}

}  // namespace Pravio
