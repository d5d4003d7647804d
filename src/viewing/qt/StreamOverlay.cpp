/*
 * Shows a stream's state as a card over the picture: a spinner or a symbol, and lines of text
 * under it. contentFor() turns the state into a Content, show() makes one label for each line, and
 * fit() wraps the texts, drops what the room can't hold and places the rest. The symbol has no
 * widget: fit() leaves its box and whether it is shown in members, and paintEvent() draws from
 * them. Each label's accessible name keeps the whole text, since its visible text may have been
 * cut.
 */
#include "viewing/qt/StreamOverlay.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <numeric>

#include "shared/ui/PeerText.h"
#include "shared/ui/Spinner.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

constexpr int maximumLineWidth = 420;
constexpr int spinnerSide = 28;
// The backing: dark enough that the card's inks read at 4.5:1 over a white picture.
constexpr int backingAlpha = 217;

void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

// fit() measures with this font and paintEvent() draws with it, so both must get it here or the
// symbol won't match its box.
QFont symbolFont(const std::string& symbol) {
    return Theme::font(symbol == "\u260E" ? 34 : 30, QFont::Medium);
}

QFont lineFont(const StreamOverlay::Line& line) {
    return Theme::font(line.points, line.semibold ? QFont::DemiBold : QFont::Normal);
}

}  // namespace

// Chooses the card for a state. The reason counts only for "starting" and "ended"; an ended stream
// without one shows the symbol alone.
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
        // Any other state, "starting" without "asleep" among them, shows just the spinner.
        content.spinner = true;
    }
    return content;
}

std::string StreamOverlay::reasonText(const std::string& reason) {
    if (reason == "permission") {
        return "The computer hasn\u2019t allowed Screen Recording for Pravio yet";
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
    // A word outside the list is shown as it came, after show() has put it through PeerText::safe.
    return reason;
}

StreamOverlay::StreamOverlay(QWidget* parent) : QWidget(parent), spinner_(new Spinner(spinnerSide, this)) {
    setObjectName("streamOverlay");
    // Clicks pass through the card to the picture.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->setInk(QColor(255, 255, 255));
    spinner_->setAccessibleName("Progress");
    spinner_->hide();
    // Gives the card a first layout; it isn't skipped as unchanged, because there are no labels
    // yet.
    show(Content{});
}

// Breaks a text into at most `most` lines of the given width, at words where possible and inside a
// word that is too long. Layout runs to the end first, so that the last permitted line is known to
// have text after it.
std::vector<QString> StreamOverlay::wrapped(const QString& text, const QFont& font, int width, int most) {
    width = std::max(width, 1);
    most = std::max(most, 1);
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<std::pair<int, int>> spans;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides where this line ends, so it must be set before the next one is
        // created.
        line.setLineWidth(width);
        spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    std::vector<QString> lines;
    const QFontMetrics metrics(font);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // The last permitted line takes all the remaining text and is elided: five lines with
        // `most` at 2 give the first line, then the rest cut to the width with an ellipsis.
        if (static_cast<int>(i) + 1 == most && i + 1 < spans.size()) {
            lines.push_back(metrics.elidedText(text.mid(spans[i].first).trimmed(), Qt::ElideRight, width));
            break;
        }
        lines.push_back(text.mid(spans[i].first, spans[i].second).trimmed());
    }
    return lines;
}

void StreamOverlay::show(const Content& content) {
    // Equal content keeps its labels. Content without lines has none to keep and is laid out again
    // each time.
    if (content == content_ && !labels_.empty()) {
        return;
    }
    content_ = content;
    spinner_->setVisible(content.spinner);
    for (QLabel* label : labels_) {
        // Deleting a label also removes it from the card's children.
        delete label;
    }
    labels_.clear();
    for (const Line& line : content.lines) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(lineFont(line));
        // The card always lies on its dark backing: the dark appearance's inks, whatever the desktop's.
        setTextColour(*label, line.secondary ? Theme::inkSecondaryColor().dark : Theme::inkColor().dark);
        // The source for every later wrap and for texts(); fit() overwrites only the visible text.
        label->setAccessibleName(PeerText::safe(std::string_view(line.text)));
        // A child added to a widget already on the screen stays hidden until it is shown.
        label->show();
        labels_.push_back(label);
    }
    // Without a parent the width is the widest text plus both 24-pixel pads, so nothing narrows
    // the lines.
    fit(parentWidget() ? parentWidget()->size() : QSize(maximumLineWidth + 48, 480));
    update();
}

// Lays the card out for the given room and returns its size; the card is resized but not moved.
// Everything is worked out afresh from content_ and the accessible names, so a symbol or line
// dropped in a small room returns in a larger one.
QSize StreamOverlay::fit(QSize room) {
    const bool small = room.width() < 360 || room.height() < 220;
    const int pad = small ? 12 : 24;
    const int spacing = small ? 8 : 12;
    // A room 300 wide has pads of 12 and leaves 276 for text; the floor of 40 keeps lines usable
    // in a tiny room.
    const int textWidth = std::clamp(room.width() - 2 * pad, 40, maximumLineWidth);
    const QFont symbol = symbolFont(content_.symbol);
    const QFontMetrics symbolMetrics(symbol);

    // How many lines each text takes at the card's widest, and then how many it may keep.
    std::vector<int> counts;
    std::vector<int> lineHeights;
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const QString whole = labels_[i]->accessibleName();
        counts.push_back(static_cast<int>(wrapped(whole, labels_[i]->font(), textWidth, 1000).size()));
        lineHeights.push_back(QFontMetrics(labels_[i]->font()).lineSpacing());
    }
    symbolShown_ = !content_.symbol.empty();
    const auto height = [&] {
        std::vector<int> items;
        if (content_.spinner) {
            items.push_back(spinnerSide);
        }
        if (symbolShown_) {
            items.push_back(symbolMetrics.height());
        }
        for (std::size_t i = 0; i < counts.size(); ++i) {
            items.push_back(counts[i] * lineHeights[i]);
        }
        const int gaps = items.empty() ? 0 : spacing * static_cast<int>(items.size() - 1);
        return 2 * pad + gaps + std::accumulate(items.begin(), items.end(), 0);
    };
    // The symbol goes first, then one line at a time from the text that has the most, so line
    // counts of 3 and 2 go to 2 and 2, then 1 and 2, then 1 and 1. The spinner and one line of
    // each text always stay; if that is still too tall, the loop ends and the card's height is
    // capped below.
    while (height() > room.height()) {
        const auto most = std::max_element(counts.begin(), counts.end());
        if (symbolShown_) {
            symbolShown_ = false;
        } else if (most != counts.end() && *most > 1) {
            --*most;
        } else {
            break;
        }
    }

    int width = content_.spinner ? spinnerSide : 0;
    if (symbolShown_) {
        width = std::max(width, symbolMetrics.horizontalAdvance(QString::fromStdString(content_.symbol)));
    }
    std::vector<QString> texts;
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const auto lines = wrapped(labels_[i]->accessibleName(), labels_[i]->font(), textWidth, counts[i]);
        const QFontMetrics metrics(labels_[i]->font());
        for (const QString& line : lines) {
            // Two pixels to spare beside the measured text, but never wider than the width it was
            // wrapped to.
            width = std::min(std::max(width, metrics.horizontalAdvance(line) + 2), textWidth);
        }
        QStringList joined;
        for (const QString& line : lines) {
            joined << line;
        }
        // The labels don't wrap by themselves, so these line breaks are the ones shown.
        texts.push_back(joined.join('\n'));
    }
    const QSize size(std::min(width + 2 * pad, std::max(room.width(), 0)),
                     std::min(height(), std::max(room.height(), 0)));
    resize(size);

    // Spinner, symbol and texts are stacked with the same heights and gaps that height() added up;
    // a change to one needs the other.
    int y = pad;
    const int inner = size.width() - 2 * pad;
    if (content_.spinner) {
        spinner_->move((size.width() - spinnerSide) / 2, y);
        y += spinnerSide + spacing;
    }
    if (symbolShown_) {
        symbolBox_ = QRect(pad, y, inner, symbolMetrics.height());
        y += symbolMetrics.height() + spacing;
    }
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        labels_[i]->setText(texts[i]);
        const int tall = counts[i] * lineHeights[i];
        labels_[i]->setGeometry(pad, y, inner, tall);
        y += tall + spacing;
    }
    return size;
}

std::vector<std::string> StreamOverlay::texts() const {
    std::vector<std::string> texts;
    for (const QLabel* label : labels_) {
        texts.push_back(label->accessibleName().toStdString());
    }
    return texts;
}

void StreamOverlay::paintEvent(QPaintEvent*) {
    // The last picture stays behind the card and may be as light as its text: the card's contents
    // lie on a dark backing of their own, in every state.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, QColor(0, 0, 0, backingAlpha));
    // Goes by what fit() decided, not by the content: a symbol that was dropped has no current
    // box.
    if (symbolShown_) {
        painter.setFont(symbolFont(content_.symbol));
        const bool muted = content_.lines.empty() || content_.symbol == "\u2298";
        painter.setPen(muted ? Theme::inkSecondaryColor().dark : Theme::accentColor().dark);
        painter.drawText(symbolBox_, Qt::AlignCenter, QString::fromStdString(content_.symbol));
    }
}

}  // namespace Pravio
