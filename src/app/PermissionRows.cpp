/*
 * Shows for two grants whether each is there, and explains a missing one after its button was
 * pressed. Both rows come from one builder, and index 0 or 1 ties together a row's widgets, its
 * flag and its explanation. A press marks the row and emits checkAgain(); the answer comes back
 * through checked(), which updates the flags, redraws through refresh() and then uses up the
 * marks. Nothing here performs the check itself.
 */
#include "app/PermissionRows.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <utility>

#include "app/pages/MenuLook.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

// The row's symbol on a tile of its colour: green when granted, orange when not.
class PermissionTile : public QWidget {
public:
    // Keeps the pointer, not a copy, so the symbol name must outlive the tile; the string literals
    // the constructor below passes down do.
    PermissionTile(const char* symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) {
        setFixedSize(36, 36);
    }
    void setAllowed(bool allowed) {
        allowed_ = allowed;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = allowed_ ? Theme::green() : Theme::orange();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withAlpha(color, 0.14));
        painter.drawRoundedRect(rect(), 10, 10);
        // The symbol's square is 18.4 wide, so in the 36 wide tile it starts at (36 - 18.4) / 2 =
        // 8.8 from each edge.
        const double side = 16 * 1.15;
        MenuLook::paintSymbol(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                              symbol_, color);
    }

private:
    const char* symbol_;
    bool allowed_ = false;
};

class CheckMark : public QWidget {
public:
    explicit CheckMark(QWidget* parent) : QWidget(parent) {
        setFixedSize(22, 22);
        setAccessibleName("Allowed");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        MenuLook::paintSymbol(painter, QRectF(rect()), "checkmark.circle.fill", Theme::green());
    }
};

}  // namespace

PermissionRows::PermissionRows(QWidget* parent) : Card(parent) {
    setObjectName("permissionRows");
    contentLayout()->addWidget(
        makeRow(0, "rectangle.dashed.badge.record", "Screen Recording", "screenRecording"));
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    Theme::followFill(*divider, &Theme::line);
    contentLayout()->addWidget(divider);
    contentLayout()->addWidget(makeRow(1, "cursorarrow.click.2", "Accessibility", "accessibility"));
    // Runs only after both makeRow() calls, since it dereferences the widgets of both rows. With
    // both flags still false it shows the two buttons and hides the check marks.
    refresh();
}

QString PermissionRows::screenRecordingExplanation() {
    return "Pravio captures the screen through the X server. It needs an X11 session (not Wayland) whose "
           "display "
           "offers the MIT-SHM and Composite extensions.";
}

QString PermissionRows::accessibilityExplanation() {
    return "Pravio types and clicks for viewers through the X server\u2019s XTEST extension, which this "
           "display "
           "does "
           "not offer.";
}

// The index picks the slot in rows_ and the explanation's text, and is what the button hands to
// pressed(). The name is the prefix of the object names, as in "accessibilityAllow".
QWidget* PermissionRows::makeRow(int index, const char* symbol, const QString& title, const QString& name) {
    auto* holder = new QWidget(this);
    holder->setObjectName(name + "Row");
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* tile = new PermissionTile(symbol, holder);
    row->addWidget(tile);
    auto* label = MenuLook::label(title, 14, QFont::DemiBold, holder);
    label->setObjectName(name + "Title");
    row->addWidget(label, 1);
    auto* allow = MenuLook::button("Allow", true, true, name + "Allow", holder);
    allow->setAccessibleDescription(title);
    QObject::connect(allow, &QAbstractButton::clicked, this, [this, index] { pressed(index); });
    row->addWidget(allow);
    auto* check = new CheckMark(holder);
    check->setObjectName(name + "Allowed");
    check->setAccessibleDescription(title);
    row->addWidget(check);
    column->addLayout(row);
    auto* explanation = MenuLook::label(
        index == 0 ? screenRecordingExplanation() : accessibilityExplanation(), 11.5, QFont::Normal, holder);
    explanation->setObjectName(name + "Explanation");
    explanation->setWordWrap(true);
    // Hidden from the start, so the layout gives it no room until checked() shows it.
    explanation->hide();
    column->addWidget(explanation);
    rows_[index] = Row{tile, allow, check, explanation};
    return holder;
}

void PermissionRows::setAllowed(bool screenRecording, bool accessibility) {
    screen_ = screenRecording;
    access_ = accessibility;
    refresh();
}

// Only rows with a pending press change their explanation here. After a press on row 0,
// checked(false, true) shows the text of row 0 and leaves row 1 to refresh(), which has hidden its
// text because the grant is there.
void PermissionRows::checked(bool screenRecording, bool accessibility) {
    setAllowed(screenRecording, accessibility);
    const bool allowed[2] = {screen_, access_};
    for (int i = 0; i < 2; ++i) {
        // Reads and clears the mark in one step, so one press explains one answer and a later
        // unasked check doesn't open the text again.
        if (std::exchange(explain_[i], false)) {
            rows_[i].explanation->setVisible(!allowed[i]);
        }
    }
}

void PermissionRows::hideExplanations() {
    for (int i = 0; i < 2; ++i) {
        rows_[i].explanation->hide();
        // Drops a press still waiting for its answer too; otherwise that answer would bring the
        // text back.
        explain_[i] = false;
    }
}

void PermissionRows::pressed(int index) {
    // Marked before the signal, because a directly connected slot may call checked() before emit
    // returns.
    explain_[index] = true;
    emit checkAgain();
}

void PermissionRows::refresh() {
    const bool allowed[2] = {screen_, access_};
    for (int i = 0; i < 2; ++i) {
        // The cast holds because makeRow() puts nothing but a PermissionTile in this field.
        static_cast<PermissionTile*>(rows_[i].tile)->setAllowed(allowed[i]);
        rows_[i].allow->setVisible(!allowed[i]);
        rows_[i].check->setVisible(allowed[i]);
        // Only hides: a missing grant leaves the text as it was, so a refresh neither opens an
        // explanation nor closes one being read.
        if (allowed[i]) {
            rows_[i].explanation->hide();
        }
    }
}

}  // namespace Pravio
