#pragma once

#include <QWidget>
#include <vector>

namespace Pravio {

// A grid of cards whose column count follows its width: a fixed number of equal columns, or as
// many columns of at least `minimumWidth` as fit (adaptive). Rows are as high as their tallest
// card; a card's height is its height for the column's width.
class CardGrid : public QWidget {
public:
    struct Columns {
        int count = 1;         // fixed columns; used when minimumWidth is 0
        int minimumWidth = 0;  // adaptive when above 0
        int spacing = 12;      // between columns
    };

    explicit CardGrid(Columns columns, int rowSpacing = 12, QWidget* parent = nullptr);

    void setColumns(Columns columns);
    void addCard(QWidget* card);
    // Shows these cards in this order: cards already here are kept as they are, the others taken in,
    // and the ones left out deleted.
    void setCards(std::vector<QWidget*> cards);
    void clear();
    const std::vector<QWidget*>& cards() const { return cards_; }

    // Columns at a width.
    int columnCount(int width) const;
    int columnCount() const { return columnCount(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();
    int cardHeight(QWidget* card, int width) const;

    Columns columns_;
    int rowSpacing_;
    std::vector<QWidget*> cards_;
};

}  // namespace Pravio
