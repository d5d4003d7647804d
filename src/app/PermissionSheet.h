#pragma once

#include <QWidget>
#include <functional>

class QAbstractButton;

namespace Pravio {

class PermissionRows;

// The card that covers the menu window while a grant is missing: the mark, a heading, the two
// permission rows and "Later", over a dimmed backdrop. "Later" and a click on the backdrop (not
// on the card) close it.
class PermissionSheet : public QWidget {
public:
    explicit PermissionSheet(QWidget* parent);

    PermissionRows* rows() const { return rows_; }
    QAbstractButton* laterButton() const { return later_; }
    QWidget* card() const { return card_; }

    std::function<void()> onClose;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* card_;
    PermissionRows* rows_;
    QAbstractButton* later_;
};

}  // namespace Pravio
