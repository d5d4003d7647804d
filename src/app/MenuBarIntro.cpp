/*
 * Builds a small panel that stays on top and tracks it through one shared pointer, which opening,
 * closing and the accessor all use. Opening first checks the stored refusal and that pointer, then
 * builds, places and shows the panel. The two buttons lead back to the closing functions, one of
 * which stores the refusal before it closes. A button's handler holds the settings store by
 * reference, so the store must outlive the panel.
 */
#include "app/MenuBarIntro.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "app/MenuBarGlyph.h"
#include "shared/base/Defaults.h"
#include "shared/ui/AppMark.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

// Handed out by reference, so show and close replace the shared pointer itself and not a copy.
QPointer<QWidget>& openPanel() {
    // Never destroyed: a pointer that outlives the panel reads as none.
    static auto* panel = new QPointer<QWidget>();
    return *panel;
}

// The tray's glyph as the hint shows it, in the current appearance's secondary ink.
QPixmap hintGlyph() {
    QImage picture(18, 15, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the picture is converted, so the image is not
        // read while a painter is still active on it.
        QPainter painter(&picture);
        MenuBarGlyph::draw(painter, false, Theme::inkSecondary());
    }
    return QPixmap::fromImage(picture);
}

// Returns the panel still hidden and without a parent, so no parent will delete it: close does.
// The widgets and layouts inside belong to the panel and go with it.
QWidget* makePanel(Defaults& defaults) {
    auto* panel = new QWidget(
        nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    panel->setObjectName("introPanel");
    panel->setAccessibleName("Pravio");
    panel->setWindowTitle("Pravio");
    panel->setFixedSize(MenuBarIntro::width, MenuBarIntro::height);
    Theme::followWindowPalette(*panel);

    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* icon = new AppMark(48, panel);
    icon->setObjectName("introIcon");
    icon->setAccessibleName("Pravio");
    top->addWidget(icon);
    auto* words = new QVBoxLayout;
    words->setSpacing(3);
    auto* title = new QLabel("Pravio lives in the system tray", panel);
    title->setObjectName("introTitle");
    title->setAccessibleName(title->text());
    title->setFont(Theme::font(15, QFont::Bold));
    Theme::followTextColor(*title, &Theme::ink);
    words->addWidget(title);
    auto* hint = new QHBoxLayout;
    hint->setSpacing(4);
    const QFont small = Theme::font(12.5);
    auto* click = new QLabel("Click", panel);
    click->setObjectName("introClick");
    click->setFont(small);
    auto* glyph = new QLabel(panel);
    glyph->setObjectName("introGlyph");
    glyph->setAccessibleName("Pravio icon");
    glyph->setPixmap(hintGlyph());
    // The ink is baked into the pixmap, so a change of appearance needs a new one. With the label
    // as context the connection ends when the label is destroyed, and the captured pointer isn't
    // used after that.
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, glyph,
                     [glyph] { glyph->setPixmap(hintGlyph()); });
    auto* where = new QLabel("in your panel.", panel);
    where->setObjectName("introWhere");
    where->setFont(small);
    Theme::followReadableTextColor(*click, &Theme::inkSecondary);
    Theme::followReadableTextColor(*where, &Theme::inkSecondary);
    hint->addWidget(click);
    hint->addWidget(glyph);
    hint->addWidget(where);
    hint->addStretch(1);
    words->addLayout(hint);
    top->addLayout(words, 1);
    column->addLayout(top);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* never = new OndoButton(QString::fromUtf8("Close and Don\u2019t Show Again"),
                                 OndoButtonStyle{.primary = false, .compact = true}, panel);
    never->setObjectName("introNever");
    never->setAccessibleName(never->text());
    auto* close = new OndoButton("Close", OndoButtonStyle{.primary = true, .compact = true}, panel);
    close->setObjectName("introClose");
    close->setAccessibleName("Close");
    QObject::connect(never, &QAbstractButton::clicked, [&defaults] { MenuBarIntro::closeForever(defaults); });
    QObject::connect(close, &QAbstractButton::clicked, [] { MenuBarIntro::close(); });
    buttons->addWidget(never);
    buttons->addWidget(close);
    column->addLayout(buttons);
    return panel;
}

}  // namespace

void MenuBarIntro::show(Defaults& defaults) {
    // A key that was never stored counts as not hidden, so the panel shows until someone refuses
    // it.
    if (defaults.boolean("intro.hidden").value_or(false) || openPanel()) {
        return;
    }
    QWidget* panel = makePanel(defaults);
    // Its top right corner just inside the screen's free area.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last column inside the area, hence the + 1: with a free area 1920
        // wide starting at 0, 1919 + 1 - 380 - 24 puts the left edge at 1516 and leaves 24 free on
        // the right.
        panel->move(area.right() + 1 - panel->width() - 24, area.top() + 16);
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
    openPanel() = panel;
}

void MenuBarIntro::close() {
    if (QWidget* panel = openPanel()) {
        panel->hide();
        // Deletion waits for the event loop because this can run inside the click of a button the
        // panel owns; deleting at once would destroy that button while its signal is still being
        // handled. Until then the hide above keeps the panel out of sight.
        panel->deleteLater();
    }
    // Cleared now, not when the deferred deletion runs, so a show in between can open a new panel.
    openPanel() = nullptr;
}

void MenuBarIntro::closeForever(Defaults& defaults) {
    defaults.setBool("intro.hidden", true);
    close();
}

QWidget* MenuBarIntro::panel() {
    return openPanel();
}

}  // namespace Pravio
