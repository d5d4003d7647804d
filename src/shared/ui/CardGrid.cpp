/*
 * Lays cards out in rows and columns without a QLayout. place works out the columns and the card
 * width from the current width and sets each card's geometry; heightForWidth does the same sums
 * without moving anything, so that a parent layout can learn the height in advance. The two must
 * stay in step. New cards, new columns, a resize and a card's layout request lead back to place.
 */
#include "shared/ui/CardGrid.h"

#include <QEvent>
#include <algorithm>
#include <unordered_set>

namespace Pravio {

CardGrid::CardGrid(Columns columns, int rowSpacing, QWidget* parent)
    : QWidget(parent), columns_(columns), rowSpacing_(rowSpacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CardGrid::setColumns(Columns columns) {
    if (columns.count == columns_.count && columns.minimumWidth == columns_.minimumWidth &&
        columns.spacing == columns_.spacing) {
        return;
    }
    columns_ = columns;
    updateGeometry();
    // Placed here as well, because the grid's own size may stay the same and then no resize event
    // follows.
    place();
}

void CardGrid::addCard(QWidget* card) {
    card->setParent(this);
    cards_.push_back(card);
    card->show();
    updateGeometry();
    place();
}

void CardGrid::setCards(std::vector<QWidget*> cards) {
    const std::unordered_set<QWidget*> wanted(cards.begin(), cards.end());
    for (QWidget* card : cards_) {
        if (!wanted.count(card)) {
            // Hidden at once, since deleteLater frees the card only when control is back in the
            // event loop.
            card->hide();
            card->deleteLater();
        }
    }
    for (QWidget* card : cards) {
        // Only newcomers are reparented and shown. setParent hides a widget, so doing it to a card
        // already here would disturb it.
        if (card->parentWidget() != this) {
            card->setParent(this);
            card->show();
        }
    }
    // Compared before the move below empties `cards`. The same cards in the same order need no new
    // layout.
    const bool same = cards == cards_;
    cards_ = std::move(cards);
    if (!same) {
        updateGeometry();
        place();
    }
}

void CardGrid::clear() {
    for (QWidget* card : cards_) {
        card->hide();
        card->deleteLater();
    }
    cards_.clear();
    updateGeometry();
}

int CardGrid::columnCount(int width) const {
    if (columns_.minimumWidth <= 0) {
        return std::max(1, columns_.count);
    }
    // n columns take n minimum widths and n - 1 spacings, so one spacing is added to the width
    // before dividing. With a minimum of 200 and a spacing of 12, a width of 412 gives 424 / 212 =
    // 2 columns, and 411 gives 1.
    return std::max(1, (width + columns_.spacing) / (columns_.minimumWidth + columns_.spacing));
}

int CardGrid::cardHeight(QWidget* card, int width) const {
    if (card->hasHeightForWidth()) {
        return card->heightForWidth(width);
    }
    return std::max(card->sizeHint().height(), card->minimumHeight());
}

int CardGrid::heightForWidth(int width) const {
    if (cards_.empty()) {
        return 0;
    }
    const int columns = columnCount(width);
    // The division drops the remainder: 3 columns with a spacing of 12 in a width of 500 are 158
    // wide each, and 2 points stay free at the right.
    const int cardWidth = std::max(1, (width - (columns - 1) * columns_.spacing) / columns);
    int height = 0;
    for (std::size_t start = 0; start < cards_.size(); start += columns) {
        int row = 0;
        for (std::size_t index = start; index < std::min(cards_.size(), start + columns); ++index) {
            row = std::max(row, cardHeight(cards_[index], cardWidth));
        }
        height += row + (start > 0 ? rowSpacing_ : 0);
    }
    return height;
}

QSize CardGrid::sizeHint() const {
    const int width = std::max(columns_.minimumWidth, 320);
    return {width, heightForWidth(width)};
}

QSize CardGrid::minimumSizeHint() const {
    return {std::max(10, columns_.minimumWidth), 0};
}

void CardGrid::resizeEvent(QResizeEvent*) {
    place();
}

bool CardGrid::event(QEvent* event) {
    // A child whose size hint changes has this event posted to its parent; with no layout here to
    // act on it, the grid places its cards itself.
    if (event->type() == QEvent::LayoutRequest) {
        place();
    }
    return QWidget::event(event);
}

void CardGrid::place() {
    const int columns = columnCount(width());
    const int cardWidth = std::max(1, (width() - (columns - 1) * columns_.spacing) / columns);
    int top = 0;
    for (std::size_t start = 0; start < cards_.size(); start += columns) {
        const std::size_t end = std::min(cards_.size(), start + columns);
        int row = 0;
        for (std::size_t index = start; index < end; ++index) {
            row = std::max(row, cardHeight(cards_[index], cardWidth));
        }
        // A second pass, because the row's height is known only after all its cards are measured;
        // shorter cards are stretched to it.
        for (std::size_t index = start; index < end; ++index) {
            const int column = static_cast<int>(index - start);
            cards_[index]->setGeometry(column * (cardWidth + columns_.spacing), top, cardWidth, row);
        }
        top += row + rowSpacing_;
    }
}

}  // namespace Pravio
