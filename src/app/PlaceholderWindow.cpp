/*
 * Shows a small panel with the host's status line and a Quit button, kept current by a listener on
 * the shared change list. toggle() opens it beside the tray icon or closes it, and changeEvent()
 * hides it when it loses activation, leaving a running timer that the next toggle() reads.
 * showNormalWindow() turns the same widget into an ordinary framed window and sets normal_, which
 * switches that hiding off.
 */
#include "app/PlaceholderWindow.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "app/AppChanges.h"
#include "host/service/HostController.h"
#include "shared/ui/AppMark.h"
#include "shared/ui/OndoButton.h"

namespace Pravio {
namespace {

constexpr int windowWidth = 320;
constexpr int gap = 6;

}  // namespace

PlaceholderWindow::PlaceholderWindow(const AppServices& services)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), services_(services) {
    setObjectName("menuWindow");
    setAccessibleName("Pravio");
    setWindowTitle("Pravio");
    setFixedWidth(windowWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    auto* top = new QHBoxLayout;
    auto* mark = new AppMark(44, this);
    mark->setObjectName("menuMark");
    mark->setAccessibleName("Pravio");
    top->addWidget(mark);
    auto* name = new QLabel("Pravio", this);
    name->setObjectName("menuTitle");
    name->setAccessibleName("Pravio");
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    top->addWidget(name, 1);
    column->addLayout(top);
    status_ = new QLabel(this);
    status_->setObjectName("menuStatus");
    status_->setTextFormat(Qt::PlainText);
    column->addWidget(status_);
    auto* quit = new OndoButton("Quit", OndoButtonStyle{.primary = false, .compact = true}, this);
    quit->setObjectName("menuQuit");
    quit->setAccessibleName("Quit");
    connect(quit, &QAbstractButton::clicked, this, [this] {
        if (services_.quit) {
            services_.quit();
        }
    });
    column->addWidget(quit, 0, Qt::AlignRight);

    // The listener captures this, so its id is kept for the destructor; without a change list the
    // id stays -1 and the status is read just once, below.
    if (services_.changes) {
        changes_ = services_.changes->addListener([this] { rebuild(); });
    }
    rebuild();
}

// Removes the listener before the label it writes to is gone, so the change list must outlive this
// window.
PlaceholderWindow::~PlaceholderWindow() {
    if (services_.changes) {
        services_.changes->removeListener(changes_);
    }
}

std::unique_ptr<AppWindow> PlaceholderWindow::make(const AppServices& services) {
    return std::make_unique<PlaceholderWindow>(services);
}

void PlaceholderWindow::rebuild() {
    const QString status = services_.host ? QString::fromStdString(services_.host->status()) : QString();
    status_->setText(status);
    status_->setAccessibleName(status);
}

void PlaceholderWindow::toggle(QRect anchor) {
    // A click on the icon while the window is open first takes its activation away, which hid it
    // a moment ago: that click means close, not open again.
    const bool justHidden = hiddenByDeactivation_.isValid() && hiddenByDeactivation_.elapsed() < 300;
    // The mark counts for one click: the next one opens the window again.
    hiddenByDeactivation_.invalidate();
    if (isVisible() || justHidden) {
        hide();
        return;
    }
    // The size must be settled first, as the placement below uses width() and height().
    adjustSize();
    const QPoint at = anchor.isEmpty() ? QCursor::pos() : anchor.bottomLeft();
    const QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    // Below the icon when the panel is at the top of the screen, above it otherwise; kept inside
    // the screen's free area.
    QRect frame(QPoint(at.x() - width() / 2, at.y() + gap), size());
    if (screen) {
        const QRect area = screen->availableGeometry();
        if (!anchor.isEmpty() && anchor.center().y() > area.center().y()) {
            frame.moveBottom(anchor.top() - gap);
        }
        // The upper limit is raised to the lower one because std::clamp needs them in order, even
        // when the window is wider than the area. With an area from 0 to 1919 and a width of 320,
        // a left edge of 1700 becomes 1599.
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - width())));
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(frame.topLeft());
    show();
    raise();
    activateWindow();
}

void PlaceholderWindow::showNormalWindow() {
    // Set before the window is shown again, so a loss of activation from here on no longer hides
    // it.
    normal_ = true;
    setWindowFlags(Qt::Window);
    // Changing the window flags hides a widget, so it has to be shown again.
    show();
    raise();
    activateWindow();
}

void PlaceholderWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Beside the tray it goes away like a menu once the person works elsewhere.
    if (event->type() == QEvent::ActivationChange && !normal_ && isVisible() && !isActiveWindow()) {
        hide();
        hiddenByDeactivation_.start();
    }
}

}  // namespace Pravio
