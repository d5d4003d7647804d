/*
 * Shows an invitation card that is one large button, with a smaller close button lying over its
 * corner. A click on the card copies the help address and flashes a note in the hint's place; a
 * click on the close button runs the caller's handler and leaves hiding the card to it. The layout
 * holds the mark and the texts, while resizeEvent() places the close button by hand.
 */
#include "app/pages/GetAppCard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "shared/ui/AppMark.h"
#include "shared/ui/CopiedNote.h"
#include "shared/ui/Glyph.h"
#include "shared/ui/ShareLinks.h"
#include "shared/ui/Theme.h"

namespace Pravio {

namespace {

// The close glyph: an xmark on a small filled circle.
class CloseGlyph : public QAbstractButton {
public:
    explicit CloseGlyph(QWidget* parent) : QAbstractButton(parent) {
        setObjectName("hideGetApp");
        setAccessibleName("Close");
        // The circle is 22 wide with 8 around it on each side, so the area to hit is 38 square.
        // paintEvent() draws the circle at 8, 8 to match.
        setFixedSize(22 + 16, 22 + 16);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(8, 8, 22, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::fillSubtle());
        painter.drawEllipse(circle);
        const double side = Glyph::side(10);
        Glyph::paint(painter,
                     QRectF(circle.center().x() - side / 2, circle.center().y() - side / 2, side, side),
                     "xmark", Theme::inkSecondary(), Glyph::Weight::bold);
    }
};

}  // namespace

QString GetAppCard::title() {
    return "Get Pravio on your iPhone or iPad to mirror it here! (coming soon)";
}

QString GetAppCard::subtitle() {
    return "Click here to share the app link";
}

GetAppCard::GetAppCard(std::function<void()> onHide, QWidget* parent)
    : QAbstractButton(parent), close_(new CloseGlyph(this)) {
    setObjectName("getAppCard");
    setAccessibleName(title());
    setAccessibleDescription(subtitle());
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    // 26 more on the trailing side: room for the close glyph.
    row->setContentsMargins(10, 10, 10 + 26, 10);
    row->setSpacing(10);
    row->addWidget(new AppMark(36, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(title(), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setFont(Theme::font(12, QFont::DemiBold));
    // Mouse events pass through the label to the card, so the text is part of the button.
    heading->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(heading);
    auto* hint = new QLabel(subtitle(), this);
    hint->setTextFormat(Qt::PlainText);
    QFont italic = Theme::font(11);
    italic.setItalic(true);
    hint->setFont(italic);
    // Faint, yet readable wherever along the card's gradient it lies.
    Theme::followTextColor(*hint, [] {
        return Theme::readable(Theme::inkTertiary(),
                               {Theme::over(Theme::withAlpha(Theme::accent(), 0.28), Theme::background()),
                                Theme::over(Theme::fill(), Theme::background())});
    });
    hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(hint);
    // In the hint's place while it shows.
    auto* copied = new CopiedNote(this, hint);
    texts->addWidget(copied);
    row->addLayout(texts, 1);
    // The note flashes only once the address has been handed to a clipboard, never without one.
    connect(this, &QAbstractButton::clicked, this, [copied] {
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(ShareLinks::helpURL().toString());
            copied->flash();
        }
    });
    // The close button takes its own click, so the card's handler above doesn't run as well. An
    // empty onHide is allowed and does nothing.
    connect(close_, &QAbstractButton::clicked, this, [onHide = std::move(onHide)] {
        if (onHide) {
            onHide();
        }
    });
}

QSize GetAppCard::sizeHint() const {
    return {400, layout()->sizeHint().height()};
}

void GetAppCard::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // At a width of 400 the button starts at 362 and its circle at 370, clear of the texts, which
    // end at 364.
    close_->move(width() - close_->width(), 0);
    // The button was made before the labels, so without this they would lie above it.
    close_->raise();
}

void GetAppCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 18, 18);
    QColor accent = Theme::accent();
    // Scales the theme's own alpha instead of replacing it, so an accent that is already
    // translucent gets fainter still.
    accent.setAlphaF(accent.alphaF() * 0.28);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, accent);
    gradient.setColorAt(1, Theme::fill());
    painter.fillPath(shape, gradient);
    painter.setPen(QPen(Theme::line(), 1));
    painter.drawPath(shape);
}

}  // namespace Pravio
