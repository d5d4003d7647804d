#pragma once

#include <QImage>
#include <QString>
#include <optional>
#include <string>

#include "shared/ui/RowButton.h"

namespace Pravio {

// The clickable tile of a device's page: a well of 1.6 to 1 that shows a screen's or window's
// thumbnail (or a symbol when there is none), under it the title with the application's icon and
// an optional subtitle. The dashed variant, with an empty well and the symbol in the accent colour,
// is the "Open App" tile. Titles are peer text: plain, one line, elided.
class PreviewCard : public RowButton {
public:
    struct Content {
        QImage picture;  // null: the symbol instead
        std::string symbol;
        QString title;
        std::optional<QString> subtitle;
        QImage icon;  // null: no icon
        bool tall = false;
        bool dashed = false;
    };

    explicit PreviewCard(Content content, QWidget* parent = nullptr);

    const Content& content() const { return content_; }
    // New pictures for the same card (a fresher thumbnail), redrawn in place.
    void setPictures(QImage picture, QImage icon);
    // What the title and subtitle lines show (made safe, before elision).
    const QString& shownTitle() const { return title_; }
    const QString& shownSubtitle() const { return subtitle_; }

    static constexpr double wellRatio = 1.6;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintContent(QPainter& painter, const QRectF& rect) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the title takes on a card `width` wide.
    double titleWidth(double width) const;
    void updateToolTip();

    Content content_;
    QString title_;
    QString subtitle_;
};

}  // namespace Pravio
