/*
 * Shows a row of custom-painted card buttons and keeps one of them marked as selected. setItems
 * matches buttons to items by position, so tabs_ and items_ have equal length once it returns, and
 * the other methods index both with the same number. A click goes through select, which repaints
 * the selection before it emits the signal; setSelection called from outside changes the look
 * without emitting. Each button works out its own height from its width and title.
 */
#include "app/pages/ModeTabs.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/pages/MenuLook.h"
#include "shared/ui/StatusChip.h"
#include "shared/ui/Theme.h"

namespace Pravio {

// One card button. Measuring and painting are separate but must agree: heightForWidth and
// paintEvent use the same padding, icon size, font and limit of three lines, so a change to one
// belongs in the other as well.
class ModeTabs::Tab : public QAbstractButton {
public:
    Tab(bool compact, QWidget* parent) : QAbstractButton(parent), compact_(compact) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        chip_ = new StatusChip(StatusChip::Kind::live, this);
        chip_->hide();
    }

    void setItem(const Item& item, bool selected) {
        item_ = item;
        // Without an identifier the name comes from the id: "mirror" becomes "modeTab.mirror".
        setObjectName(item.identifier.isEmpty() ? QString::fromStdString("modeTab." + item.id)
                                                : item.identifier);
        setText(item.title);
        setAccessibleName(item.title);
        setSelected(selected);
        chip_->setVisible(item.live);
        layoutChip();
        // The title decides the height through its wrapping, so the layout has to ask for the size
        // again; update alone would only repaint.
        updateGeometry();
        update();
    }

    void setSelected(bool selected) {
        selected_ = selected;
        // What a screen reader says of the chosen tab.
        setAccessibleDescription(selected ? QStringLiteral("Selected") : QString());
        update();
    }

    QSize sizeHint() const override { return QSize(200, heightForWidth(200)); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const double pad = compact_ ? 12 : 14;
        const double icon = compact_ ? 34 : 42;
        const QFontMetricsF metrics(titleFont());
        // The height of 1000 merely leaves room to wrap; the width is what shapes the result.
        const QRectF text =
            metrics.boundingRect(QRectF(0, 0, width - 2 * pad, 1000), Qt::TextWordWrap, item_.title);
        const double textHeight = std::min(text.height(), metrics.lineSpacing() * 3);
        // For a regular card with 20 of text this is 28 + 42 + 10 + 20 = 100, raised to 132 below;
        // the insets of 2 and 8 then make the button 142 high. A compact card starts from 24 + 34
        // + 10 and has a floor of 100.
        const double content = pad * 2 + icon + 10 + textHeight;
        // The card's own height, then the room around it for its border and its shadow.
        const double card = std::max(content, compact_ ? 100.0 : 132.0);
        return static_cast<int>(std::ceil(card)) + cardInsets.top() + cardInsets.bottom();
    }
    // Where the card sits inside the button.
    QRectF cardRect() const {
        return QRectF(rect()).adjusted(cardInsets.left(), cardInsets.top(), -cardInsets.right(),
                                       -cardInsets.bottom());
    }

protected:
    // The whole rectangle takes clicks, including the margin around the painted card.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void resizeEvent(QResizeEvent* event) override {
        QAbstractButton::resizeEvent(event);
        layoutChip();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool sel = selected_;
        const QRectF card = cardRect();
        if (sel) {
            // The accent shadow, offset downwards.
            for (int i = 5; i >= 1; --i) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(Theme::withAlpha(Theme::accent(), 0.07));
                painter.drawRoundedRect(card.translated(0, 4).adjusted(-i, -i, i, i), 20 + i, 20 + i);
            }
            QLinearGradient gradient(card.topLeft(), card.bottomRight());
            gradient.setColorAt(0, Theme::accent());
            gradient.setColorAt(1, Theme::accentDeep());
            painter.setBrush(gradient);
        } else {
            painter.setBrush(Theme::fill());
        }
        painter.setPen(QPen(sel ? Theme::withAlpha(Qt::white, 0.2) : Theme::line(), 1));
        // Half a pixel inwards centres the one-pixel border on whole pixels, which keeps it sharp.
        painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);

        const double pad = compact_ ? 12 : 14;
        const double icon = compact_ ? 34 : 42;
        const QRectF iconBox(card.left() + pad, card.top() + pad, icon, icon);
        painter.setPen(Qt::NoPen);
        painter.setBrush(sel ? Theme::withAlpha(Qt::white, 0.2) : Theme::accentSoft());
        painter.drawEllipse(iconBox);
        const double symbol = (compact_ ? 15 : 18) * 1.15;
        MenuLook::paintSymbol(
            painter,
            QRectF(iconBox.center().x() - symbol / 2, iconBox.center().y() - symbol / 2, symbol, symbol),
            item_.symbol, sel ? QColor(Qt::white) : Theme::accent());
        painter.setPen(sel ? QColor(Qt::white) : Theme::ink());
        painter.setFont(titleFont());
        const QFontMetricsF metrics(titleFont());
        const QRectF textBox(card.left() + pad, iconBox.bottom() + 10, card.width() - 2 * pad,
                             metrics.lineSpacing() * 3);
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, item_.title);
        if (hasFocus()) {
            painter.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(card, 20, 20);
        }
    }

private:
    QFont titleFont() const { return Theme::font(compact_ ? 13.5 : 16, QFont::Bold); }
    void layoutChip() {
        const double pad = compact_ ? 12 : 14;
        const QSize size = chip_->sizeHint();
        // Pins the chip to the card's top right corner. In a regular tab 200 wide, a chip 40 wide
        // starts at x = 200 - 2 - 14 - 40 = 144 and y = 2 + 14 = 16. It depends on the width,
        // hence the call from resizeEvent.
        chip_->setGeometry(static_cast<int>(width() - cardInsets.right() - pad - size.width()),
                           static_cast<int>(cardInsets.top() + pad), size.width(), size.height());
    }

    // Room for the border's antialiasing and, below, the selected card's shadow.
    static constexpr QMargins cardInsets{2, 2, 2, 8};

    bool compact_;
    bool selected_ = false;
    Item item_;
    StatusChip* chip_;
};

ModeTabs::ModeTabs(bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {
    setObjectName("modeTabs");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
}

void ModeTabs::setItems(std::vector<Item> items) {
    // With an unchanged count the buttons are reused and only refilled, so keyboard focus stays
    // where it is. Another count, zero included, replaces them all.
    if (items.size() != tabs_.size()) {
        for (auto* tab : tabs_) {
            delete tab;
        }
        tabs_.clear();
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto* tab = new Tab(compact_, this);
            // Captures the position and not the id, because a reused button may stand for another
            // item later; the id is looked up at the moment of the click.
            QObject::connect(tab, &QAbstractButton::clicked, this, [this, i] {
                if (i < items_.size()) {
                    select(items_[i].id);
                }
            });
            layout()->addWidget(tab);
            tabs_.push_back(tab);
        }
    }
    items_ = std::move(items);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        // selection_ outlives a change of items. If no item has that id, no tab is marked until
        // one with it arrives or the selection changes.
        tabs_[i]->setItem(items_[i], items_[i].id == selection_);
    }
}

void ModeTabs::setSelection(const std::string& id) {
    // Stored even when no item matches, so the selection may be set before the items.
    selection_ = id;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        tabs_[i]->setSelected(items_[i].id == selection_);
    }
}

QAbstractButton* ModeTabs::tab(const std::string& id) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].id == id) {
            return tabs_[i];
        }
    }
    return nullptr;
}

void ModeTabs::select(const std::string& id) {
    setSelection(id);
    emit selected(id);
}

}  // namespace Pravio
