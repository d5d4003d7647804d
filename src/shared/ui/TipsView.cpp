/*
 * Builds a column of labels, a heading and then one row per string from tips(), and paints the
 * rounded box behind them. The constructor numbers the rows as it goes, so tips can be added or
 * reordered in the list alone. Colours come from Theme and are not stored here.
 */
#include "shared/ui/TipsView.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "shared/ui/Theme.h"

namespace Pravio {

QString TipsView::heading() {
    return QString::fromUtf8("If you can\u2019t find your device");
}

QStringList TipsView::tips() {
    return {
        QString::fromUtf8(
            "Make sure it\u2019s on the same network. Connecting it to the same Wi\u2011Fi usually does it."),
        "Make sure Pravio is running on that device.",
        "Make sure Pravio is set up: all permissions given and mirroring turned on.",
        "If the device is far away, a VPN app can put both devices on one private network.",
    };
}

TipsView::TipsView(QWidget* parent) : QWidget(parent) {
    setObjectName("tips");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);
    auto* title = new QLabel(heading(), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(Theme::font(13, QFont::DemiBold));
    layout->addWidget(title);
    int number = 0;
    for (const QString& tip : tips()) {
        ++number;
        // The row starts without a parent; addLayout below hands it to the column, which then owns
        // it. The labels belong to the widget itself.
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* index = new QLabel(QString::number(number) + ".", this);
        index->setTextFormat(Qt::PlainText);
        index->setFont(Theme::font(12.5, QFont::DemiBold));
        Theme::followReadableTextColor(*index, &Theme::inkSecondary);
        index->setAlignment(Qt::AlignTop);
        row->addWidget(index, 0, Qt::AlignTop);
        auto* text = new QLabel(tip, this);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setFont(Theme::font(12.5));
        Theme::followReadableTextColor(*text, &Theme::inkSecondary);
        // Stretch 1 gives the tip all the width its number leaves, and word wrap breaks the line
        // there.
        row->addWidget(text, 1);
        layout->addLayout(row);
    }
}

void TipsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::line(), 1));
    painter.setBrush(Theme::fill());
    // The pen is centred on the outline, so half a pixel of inset keeps the border inside the
    // widget: at width 200 the path runs from 0.5 to 199.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace Pravio
