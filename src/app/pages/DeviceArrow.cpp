/*
 * Paints two badges with labels and a line between them, and animates a runner on that line while
 * the content is live. The static size functions derive every measure from the content, and both
 * the size hints and paintEvent() use them, so the space asked for matches what is drawn. A timer
 * only triggers repaints; the runner's position comes from the elapsed clock through phase(), so
 * late or dropped ticks do not slow the sweep. Content changes, showing and hiding all go through
 * updateTimer(), which decides whether the timer runs.
 */
#include "app/pages/DeviceArrow.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "app/pages/MenuLook.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

constexpr double tipWidth = 11;
constexpr double lineHeight = 14;
constexpr int sweepMilliseconds = 1400;

// One value shared by all arrows. While it is unset, the environment variable decides; once set,
// to true or false, it wins.
std::optional<bool>& frozenOverride() {
    static std::optional<bool> frozen;
    return frozen;
}

// Slow at both ends and fastest in the middle: 0.25 gives 0.125 and 0.75 gives 0.875, and the two
// halves meet at 0.5.
double easeInOut(double x) {
    return x < 0.5 ? 2 * x * x : 1 - std::pow(-2 * x + 2, 2) / 2;
}

void paintBadge(QPainter& painter, const QRectF& box, bool live, std::string_view symbol) {
    const double s = box.width();
    const double radius = 0.26 * s;
    if (live) {
        QColor glow = Theme::withAlpha(Theme::accent(), 0.5);
        // Four translucent rings, from 10 pixels out down to 2.5, lie on top of each other, so the
        // glow is densest next to the badge. The corner radius grows with each ring to keep the
        // outlines parallel.
        for (int i = 4; i >= 1; --i) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::withAlpha(glow, 0.12));
            painter.drawRoundedRect(box.adjusted(-i * 2.5, -i * 2.5, i * 2.5, i * 2.5), radius + i * 2.5,
                                    radius + i * 2.5);
        }
        QLinearGradient gradient(box.topLeft(), box.bottomLeft());
        gradient.setColorAt(0, Theme::accent());
        gradient.setColorAt(1, Theme::accentDeep());
        painter.setBrush(gradient);
    } else {
        painter.setBrush(Theme::fill());
    }
    painter.setPen(QPen(live ? Theme::withAlpha(Qt::white, 0.25) : Theme::line(), 1));
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    const double symbolSide = 0.42 * s * 1.15;
    const QRectF symbolBox(box.center().x() - symbolSide / 2, box.center().y() - symbolSide / 2, symbolSide,
                           symbolSide);
    MenuLook::paintSymbol(painter, symbolBox, symbol, live ? QColor(Qt::white) : Theme::inkSecondary());
}

}  // namespace

DeviceArrow::DeviceArrow(Content content, QWidget* parent) : QWidget(parent) {
    setObjectName("deviceArrow");
    timer_.setInterval(16);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { update(); });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setContent(std::move(content));
}

void DeviceArrow::setContent(Content content) {
    // Compared before the new content is moved in. Only these four fields affect the size hints; a
    // change of symbol or of `live` needs a repaint but no new layout.
    const bool resized = content.size != content_.size || content.compact != content_.compact ||
                         content.fromLabel != content_.fromLabel || content.toLabel != content_.toLabel;
    content_ = std::move(content);
    setAccessibleName(content_.fromLabel + " to " + content_.toLabel);
    if (resized) {
        updateGeometry();
    }
    updateTimer();
    update();
}

double DeviceArrow::badgeSide(const Content& content) {
    return content.size ? *content.size : (content.compact ? 44 : 60);
}

double DeviceArrow::columnWidth(const Content& content) {
    const double s = badgeSide(content);
    // Room for the label beyond the badge. Without a size, a regular column is 52 + 60 = 112 wide
    // and a compact one 52 + 44 = 96; a size of 100 gives 42 + 100 = 142, and a size of 40 falls
    // back on the minimum, 34 + 40 = 74.
    const double extra = content.size ? std::max(0.42 * s, 34.0) : 52.0;
    return extra + s;
}

double DeviceArrow::labelPoints(const Content& content) {
    // The 11.5 floor applies before the 0.9 factor: the regular badge of 60 gives 11.5 (0.19 * 60
    // is only 11.4), a size of 100 gives 19 * 0.9 = 17.1, and a small explicit size can go down to
    // 10.35.
    return std::max(0.19 * badgeSide(content), 11.5) * (content.size ? 0.9 : 1.0);
}

void DeviceArrow::setAnimationFrozen(bool frozen) {
    frozenOverride() = frozen;
}

bool DeviceArrow::animationFrozen() {
    if (frozenOverride()) {
        return *frozenOverride();
    }
    return qEnvironmentVariable("PRAVIO_FREEZE_ANIMATION") == QLatin1String("1");
}

double DeviceArrow::phase() const {
    // A frozen runner stands half way, where a screenshot shows it.
    if (animationFrozen() || !clock_.isValid()) {
        return animationFrozen() ? 0.5 : 0;
    }
    // At 1750 ms the second sweep is 350 ms old: 350 / 1400 = 0.25, eased to 0.125.
    const double x = static_cast<double>(clock_.elapsed() % sweepMilliseconds) / sweepMilliseconds;
    return easeInOut(x);
}

void DeviceArrow::updateTimer() {
    const bool run = isVisible() && content_.live && !animationFrozen();
    if (run && !timer_.isActive()) {
        // The clock is not stopped along with the timer, so a stream that goes live again while
        // the arrow stays on screen picks up the sweep where the clock stands.
        if (!clock_.isValid()) {
            clock_.start();
        }
        timer_.start();
    } else if (!run && timer_.isActive()) {
        timer_.stop();
    }
}

void DeviceArrow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The sweep starts afresh each time the line comes on screen.
    clock_.invalidate();
    updateTimer();
}

void DeviceArrow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTimer();
}

QStringList DeviceArrow::columnLines(const QString& text, const QFontMetricsF& metrics, double width) {
    // Words fill the first line, then the second; a word wider than the column, or what does not
    // fit in two lines, ends in an ellipsis inside the column rather than spilling out of it.
    QStringList lines;
    QString current;
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    qsizetype next = 0;
    for (; next < words.size() && lines.size() < 2; ++next) {
        const QString tried = current.isEmpty() ? words[next] : current + ' ' + words[next];
        // The first word of a line is taken even when it is too wide, so no empty line is stored;
        // the eliding at the end cuts it.
        if (current.isEmpty() || metrics.horizontalAdvance(tried) <= width) {
            current = tried;
            continue;
        }
        lines.push_back(current);
        current = words[next];
    }
    if (lines.size() == 2) {
        // The second line was full: what is left joins it, cut at the end.
        QString rest = lines.takeLast();
        // The loop has already stepped past the word that did not fit, hence next - 1. If "Living
        // Room" and "Big Display" fill the lines and "Upstairs Hall" remains, the loop stops with
        // next at 5; starting at 4 gives "Big Display Upstairs Hall", which is then elided.
        for (qsizetype i = next - 1; i < words.size(); ++i) {
            rest += ' ' + words[i];
        }
        current = rest;
    }
    if (!current.isEmpty()) {
        lines.push_back(current);
    }
    for (QString& line : lines) {
        line = metrics.elidedText(line, Qt::ElideRight, width);
    }
    return lines;
}

int DeviceArrow::labelHeight(const QString& text) const {
    const QFontMetricsF metrics(Theme::font(labelPoints(content_), QFont::DemiBold));
    const auto lines = columnLines(text, metrics, columnWidth(content_));
    // An empty label has no lines but still reserves the height of one.
    return static_cast<int>(
        std::ceil(metrics.lineSpacing() * static_cast<double>(std::max<qsizetype>(1, lines.size()))));
}

QSize DeviceArrow::sizeHint() const {
    const double s = badgeSide(content_);
    int height = static_cast<int>(std::ceil(s));
    if (!content_.compact) {
        // Both labels start at the same height, so the taller one sets the space. The 6 is the gap
        // paintEvent() leaves under the badge.
        height += 6 + std::max(labelHeight(content_.fromLabel), labelHeight(content_.toLabel));
    }
    return QSize(static_cast<int>(std::ceil(2 * columnWidth(content_) + 60)), height);
}

QSize DeviceArrow::minimumSizeHint() const {
    return QSize(static_cast<int>(std::ceil(2 * columnWidth(content_) + 40)), sizeHint().height());
}

void DeviceArrow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = badgeSide(content_);
    const double column = columnWidth(content_);
    // The three parts sit side by side, centred in the width the arrow has.
    const double total = std::min<double>(width(), std::max(2 * column + 60, width() * 1.0));
    const double left = (width() - total) / 2;
    const QRectF fromColumn(left, 0, column, height());
    const QRectF toColumn(left + total - column, 0, column, height());

    const bool live = content_.live;
    paintBadge(painter, QRectF(fromColumn.center().x() - s / 2, 0, s, s), false, content_.fromSymbol);
    paintBadge(painter, QRectF(toColumn.center().x() - s / 2, 0, s, s), live, content_.toSymbol);
    if (!content_.compact) {
        const QFont font = Theme::font(labelPoints(content_), QFont::DemiBold);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const auto drawLabel = [&](const QRectF& columnBox, const QString& text, const QColor& color) {
            const QRectF box(columnBox.left(), s + 6, columnBox.width(), metrics.lineSpacing() * 2);
            painter.setPen(color);
            double top = box.top();
            // Wrapped with the same font and column width as in labelHeight(), so the lines drawn
            // are the ones sizeHint() counted.
            for (const QString& line : columnLines(text, metrics, box.width())) {
                painter.drawText(QRectF(box.left(), top, box.width(), metrics.lineSpacing()),
                                 Qt::AlignHCenter | Qt::AlignTop, line);
                top += metrics.lineSpacing();
            }
        };
        drawLabel(fromColumn, content_.fromLabel, Theme::text(&Theme::inkSecondary));
        drawLabel(toColumn, content_.toLabel, live ? Theme::ink() : Theme::text(&Theme::inkSecondary));
    }

    // The line, level with the badges' middle.
    const QRectF lineBox(fromColumn.right() + 10, 0.5 * s - 7,
                         toColumn.left() - 10 - (fromColumn.right() + 10), lineHeight);
    const double w = lineBox.width();
    // A widget squeezed well below its minimum leaves no length for the tip, and the track's width
    // would shrink to nothing or turn negative.
    if (w <= tipWidth) {
        return;
    }
    // The track reaches one pixel under the tip so that no gap shows between them.
    const QRectF track(lineBox.left(), lineBox.center().y() - 1.5, w - tipWidth + 1, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(live ? Theme::withAlpha(Theme::accent(), 0.35) : Theme::lineStrong());
    painter.drawRoundedRect(track, 1.5, 1.5);
    if (live) {
        const double runnerWidth = std::max(0.38 * w, 24.0);
        // The runner starts wholly left of the track and ends with its tail at the tip. With w =
        // 100 it is 38 wide and its offset goes from -38 to 89; a frozen phase of 0.5 puts it at
        // 25.5.
        const double offset = (1.38 * w - tipWidth) * phase() - 0.38 * w;
        const QRectF runner(track.left() + offset, track.top(), runnerWidth, 3);
        QLinearGradient gradient(runner.topLeft(), runner.topRight());
        gradient.setColorAt(0, Theme::withAlpha(Theme::accent(), 0));
        gradient.setColorAt(1, Theme::accent());
        painter.save();
        // The runner overhangs the track at both ends of a sweep, so it is clipped; the restore
        // lifts the clip again before the tip is drawn.
        painter.setClipRect(track);
        painter.setBrush(gradient);
        painter.drawRoundedRect(runner, 1.5, 1.5);
        painter.restore();
    }
    QPainterPath tip;
    const double tipLeft = lineBox.left() + w - tipWidth;
    tip.moveTo(tipLeft, lineBox.top());
    tip.lineTo(tipLeft + tipWidth, lineBox.center().y());
    tip.lineTo(tipLeft, lineBox.bottom());
    tip.closeSubpath();
    painter.setBrush(live ? Theme::accent() : Theme::lineStrong());
    painter.drawPath(tip);
}

}  // namespace Pravio
