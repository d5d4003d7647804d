#pragma once

#include <QAbstractButton>
#include <functional>

namespace Pravio {

// The card under the device chooser that invites the user to get the program on a phone or
// tablet. A click hands out the help page's address (on the clipboard, where this desktop has no
// share picker); the close glyph at its corner runs onHide.
class GetAppCard : public QAbstractButton {
public:
    explicit GetAppCard(std::function<void()> onHide, QWidget* parent = nullptr);

    static QString title();
    static QString subtitle();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QAbstractButton* close_;
};

}  // namespace Pravio
