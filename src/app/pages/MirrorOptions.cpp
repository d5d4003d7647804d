/*
 * Lays the ways to mirror side by side as numbered cards: one for the browser while an address is
 * known, and one for the app in either case. A new address reaches the page through
 * setBrowserAddress(), which throws away the cards and has rebuild() make them afresh. Each card
 * copies its own link when its button is clicked. The address label fits its text to its width
 * again on each resize.
 */
#include "app/pages/MirrorOptions.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/pages/MenuLook.h"
#include "shared/ui/CopiedNote.h"
#include "shared/ui/DevicePhrases.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/ShareLinks.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

// A circle with the card's number on the accent gradient.
class NumberBadge : public QWidget {
public:
    NumberBadge(int number, QWidget* parent) : QWidget(parent), number_(number) {
        setFixedSize(30, 30);
        setAccessibleName(QString::number(number));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, Theme::accent());
        gradient.setColorAt(1, Theme::accentDeep());
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(rect());
        painter.setPen(Qt::white);
        painter.setFont(Theme::font(14, QFont::Black));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
};

// The address on one line: it shrinks to 60 % of its size, then is shortened in its middle.
class AddressLabel : public QLabel {
public:
    AddressLabel(const QString& address, QWidget* parent) : QLabel(parent), full_(address) {
        setObjectName("browserAddress");
        setAccessibleName(address);
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // The width of the text must not count in the layout: a long address would otherwise widen
        // the card instead of being shrunk to fit it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        fit();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    // Starts again from 12 on each call, so the text also grows back when the label widens. The
    // loop goes down by 0.5 while the address is too wide and points exceed 7.2, so it ends at 7
    // at the latest; only then does eliding cut the middle. With no width yet, the full address
    // stays at 12.
    void fit() {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        double points = 12;
        font.setPixelSize(12);
        while (points > 12 * 0.6 && QFontMetrics(font).horizontalAdvance(full_) > width() && width() > 0) {
            points -= 0.5;
            font.setPixelSize(static_cast<int>(points));
        }
        setFont(font);
        const QString shown =
            width() > 0 ? QFontMetrics(font).elidedText(full_, Qt::ElideMiddle, width()) : full_;
        // Setting a text makes the layout look at the label again, so an unchanged one is left
        // alone during a resize.
        if (text() != shown) {
            setText(shown);
        }
    }
    QString full_;
};

// The frame shared by the cards: number, copied note and share button on top, and below them a
// column that the caller fills through `body`.
class OptionCard : public QWidget {
public:
    OptionCard(int number, const QUrl& link, const QString& name, QWidget* parent) : QWidget(parent) {
        setObjectName(name);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(10);
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        header->addWidget(new NumberBadge(number, this));
        header->addStretch(1);
        auto* share = new OndoButton("Share Link", OndoButtonStyle{false, true}, this);
        share->setSymbol("square.and.arrow.up");
        share->setObjectName(name + ".share");
        share->setAccessibleName("Share Link");
        share->setAccessibleDescription(link.toString());
        auto* copied = new CopiedNote(this);
        // The link is captured by value because the constructor's reference is gone by the time of
        // a click.
        QObject::connect(share, &QAbstractButton::clicked, this, [link, copied] {
            if (auto* clipboard = QGuiApplication::clipboard()) {
                clipboard->setText(link.toString());
                copied->flash();
            }
        });
        header->addWidget(copied);
        header->addWidget(share);
        column->addLayout(header);
        body = new QVBoxLayout;
        body->setSpacing(3);
        column->addLayout(body);
        // Takes up the spare height, so the content stays at the top when the neighbouring card is
        // taller.
        column->addStretch(1);
    }
    QVBoxLayout* body;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::line(), 1));
        painter.setBrush(Theme::fill());
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    }
};

QLabel* wrappingTitle(const QString& text, QWidget* parent) {
    auto* title = MenuLook::label(text, 15, QFont::DemiBold, parent);
    title->setWordWrap(true);
    return title;
}

}  // namespace

MirrorOptions::MirrorOptions(QWidget* parent) : QWidget(parent) {
    setObjectName("mirrorOptions");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The row has to be in place by now, since rebuild() casts layout() to it.
    rebuild();
}

// An unchanged address, or none as before, keeps the present cards, and with them a note that is
// showing or text that is selected.
void MirrorOptions::setBrowserAddress(const std::optional<std::string>& address) {
    if (built_ && address == address_) {
        return;
    }
    address_ = address;
    rebuild();
}

void MirrorOptions::rebuild() {
    built_ = true;
    auto* row = static_cast<QHBoxLayout*>(layout());
    // takeAt() hands over the item but the widget still belongs to this page, so both are deleted;
    // without the first delete the old cards would stay visible.
    while (auto* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The label it pointed to was deleted with its card, and without an address no new one is
    // made.
    addressLabel_ = nullptr;
    // Numbers follow the cards that are present: with an address the browser is 1 and the app 2,
    // without one the app is 1.
    int number = 1;
    if (address_) {
        const QString address = QString::fromStdString(*address_);
        auto* browser = new OptionCard(number++, ShareLinks::browserLinkURL(address), "browserCard", this);
        browser->body->addWidget(wrappingTitle(DevicePhrases::mirrorInBrowserTitle(), browser));
        auto* label = new AddressLabel(address, browser);
        Theme::followReadableTextColor(*label, &Theme::inkSecondary);
        browser->body->addWidget(label);
        addressLabel_ = label;
        row->addWidget(browser, 1);
    }
    auto* app = new OptionCard(number, ShareLinks::helpURL(), "appCard", this);
    app->body->addWidget(
        wrappingTitle("Mirror using the Pravio app on another computer (iPhone and iPad coming soon)", app));
    // The same stretch as the browser card, so two cards share the width evenly and a single one
    // fills it.
    row->addWidget(app, 1);
}

}  // namespace Pravio
