#include "app/MenuWindow.h"

#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "app/AppChanges.h"
#include "app/MenuFooter.h"
#include "app/MenuPlacement.h"
#include "app/PermissionRows.h"
#include "app/PermissionSheet.h"
#include "app/SettingsPanel.h"
#include "app/Updates.h"
#include "app/pages/MirrorPage.h"
#include "app/pages/ModeTabs.h"
#include "app/pages/OthersPage.h"
#include "host/HostPlatform.h"
#include "host/service/HostController.h"
#include "shared/base/Defaults.h"
#include "shared/net/LocalAddress.h"
#include "shared/ui/DevicePhrases.h"
#include "shared/ui/FitScrollArea.h"
#include "shared/ui/PageStack.h"
#include "shared/ui/ScreenArea.h"
#include "shared/ui/Theme.h"
#include "viewing/Viewer.h"

namespace Pravio {
namespace {

constexpr std::string_view tabKey = "menu.tab";
// A list squeezed to fit the screen keeps at least this much, a few rows.
constexpr int leastListHeight = 96;
constexpr double cornerRadius = 14;

// Once per run the window opens the sheet by itself when it is shown with a grant missing.
bool& permissionSheetShown() {
    static bool shown = false;
    return shown;
}

// Where the desktop asks no grant of the user, every grant counts as given.
bool asksNoGrants(const HostController& host) {
    return !host.platform().asksPermissions();
}

}  // namespace

MenuWindow::MenuWindow(const AppServices& services, Options options)
    // On top like a menu: the intro beside the tray stays on top as well and must not cover it.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      services_(services),
      updates_(std::move(options.updates)),
      lanAddress_(std::move(options.lanAddress)) {
    setObjectName("menuWindow");
    setAccessibleName("Pravio");
    setWindowTitle("Pravio");
    setFixedWidth(windowWidth);
    Theme::followWindowPalette(*this);
    if (!updates_) {
        Updates::Settings settings;
        settings.defaults = services_.defaults;
        updates_ = std::make_shared<Updates>(std::move(settings));
    }
    if (!lanAddress_) {
        lanAddress_ = [] { return localIPv4Address(); };
    }
    tab_ = services_.defaults ? services_.defaults->string(tabKey).value_or("mirror") : "mirror";
    launchAtLogin_ = HostController::launchesAtLogin();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    main_ = new QWidget(this);
    auto* mainColumn = new QVBoxLayout(main_);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(12);
    tabs_ = new ModeTabs(true, main_);
    connect(tabs_, &ModeTabs::selected, this, [this](const std::string& id) { tabChanged(id); });
    mainColumn->addWidget(tabs_);
    pages_ = new PageStack(main_);
    mirror_ = new MirrorPage(pages_);
    connect(mirror_, &MirrorPage::mirroringSwitched, this,
            [this](bool on) { services_.host->setMirroring(on); });
    connect(mirror_, &MirrorPage::disconnectClicked, this,
            [this](const HostController::SessionID& id) { services_.host->disconnectClient(id); });
    connect(mirror_, &MirrorPage::forgetClicked, this,
            [this](const std::string& fingerprint) { services_.host->removeDevice(fingerprint); });
    pages_->addWidget(mirror_);
    others_ = new QWidget(pages_);
    others_->setObjectName("othersPage");
    pages_->addWidget(others_);
    mainColumn->addWidget(pages_);
    column->addWidget(main_);

    settings_ = new SettingsPanel(services_.host, updates_, this);
    settings_->onBack = [this] { setSettingsOpen(false); };
    settings_->onLaunchAtLogin = [this](bool on) { setLaunchAtLogin(on); };
    settings_->hide();
    column->addWidget(settings_);

    auto* divider = new QFrame(this);
    divider->setObjectName("footerDivider");
    divider->setFixedHeight(1);
    Theme::followFill(*divider, &Theme::line);
    column->addWidget(divider);

    footer_ = new MenuFooter(this);
    footer_->onBadge = [this] { setSettingsOpen(true); };
    footer_->onSettings = [this] { setSettingsOpen(!settingsOpen_); };
    footer_->onQuit = [this] {
        if (services_.quit) {
            services_.quit();
        }
    };
    column->addWidget(footer_);

    sheet_ = new PermissionSheet(this);
    sheet_->onClose = [this] { setPermissionsOpen(false); };
    connect(sheet_->rows(), &PermissionRows::checkAgain, this, [this] {
        services_.host->refreshPermissions([this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.lock()) {
                return;
            }
            const auto& host = *services_.host;
            sheet_->rows()->checked(asksNoGrants(host) || host.screenRecordingAllowed(),
                                    asksNoGrants(host) || host.accessibilityAllowed());
            rebuild();
        });
    });
    sheet_->hide();

    lastNeedsPermissions_ = needsPermissions();
    // The turn's changes, the host's, the viewer's and the window's own, come joined into one call.
    changesToken_ = services_.changes->addListener([this] {
        // Every switch of mirroring on counts, also off and on again within the turn.
        if (services_.changes->told(HostController::Property::mirroring) && services_.host->mirroring()) {
            mirroringSwitchedOn();
        }
        // The entry is written off the main queue; a write that failed left it as it was: show
        // what the system now holds.
        if (services_.changes->told(HostController::Property::loginItem)) {
            launchAtLogin_ = HostController::launchesAtLogin();
        }
        rebuild();
    });
    updatesToken_ = updates_->addObserver([this] { scheduleRebuild(); });
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] {
        scheduleRebuild();
        update();
    });
    // A panel that takes or gives room while the window is open moves it and changes its caps.
    const auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, [this] { scheduleRebuild(); });
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
    connect(qGuiApp, &QGuiApplication::screenAdded, this, watch);
    rebuild();
}

MenuWindow::~MenuWindow() {
    services_.changes->removeListener(changesToken_);
    updates_->removeObserver(updatesToken_);
}

std::unique_ptr<AppWindow> MenuWindow::make(const AppServices& services) {
    auto window = std::make_unique<MenuWindow>(services, Options{});
    if (services.viewer) {
        window->setOthersPage(
            new OthersPage(services.viewer, OthersPage::sharedWindows(), services.defaults));
    }
    return window;
}

void MenuWindow::setOthersPage(QWidget* page) {
    if (!page) {
        return;
    }
    const bool current = pages_->currentWidget() == others_;
    pages_->removeWidget(others_);
    others_->deleteLater();
    others_ = page;
    pages_->addWidget(others_);
    if (current) {
        pages_->setCurrentWidget(others_);
    }
    scheduleRebuild();
}

bool MenuWindow::needsPermissions() const {
    const auto& host = *services_.host;
    if (asksNoGrants(host)) {
        return false;
    }
    return !host.screenRecordingAllowed() || !host.accessibilityAllowed();
}

void MenuWindow::resetPermissionSheetShown() {
    permissionSheetShown() = false;
}

double MenuWindow::visibleHeightUnderMouse() {
    return ScreenArea::visibleHeightUnderMouse();
}

void MenuWindow::scheduleRebuild() {
    services_.changes->request();
}

void MenuWindow::rebuild() {
    ++rebuilds_;
    auto& host = *services_.host;
    const bool mirroring = host.mirroring();
    const bool needs = needsPermissions();
    if (needs != lastNeedsPermissions_) {
        lastNeedsPermissions_ = needs;
        if (!needs) {
            permissionsOpen_ = false;
        }
    }

    bool anyWatching = false;
    for (const auto& client : host.clients()) {
        anyWatching = anyWatching || !client.streams.empty();
    }
    const bool othersLive = services_.viewer && services_.viewer->liveStreamCount() > 0;
    tabs_->setItems({
        {"mirror", DevicePhrases::mirrorThisTitle(), "rectangle.on.rectangle", anyWatching, "modeTab.mirror"},
        {"others", DevicePhrases::mirrorOthersTitle(), "arrow.down.right.and.arrow.up.left", othersLive,
         "modeTab.others"},
    });
    tabs_->setSelection(tab_);
    pages_->setCurrentWidget(tab_ == "mirror" ? static_cast<QWidget*>(mirror_) : others_);
    if (tab_ == "mirror" && !settingsOpen_) {
        mirror_->setModel(
            MirrorPage::modelOf(host, mirroring ? lanAddress_() : std::nullopt, room().height()));
    }

    main_->setVisible(!settingsOpen_);
    settings_->setVisible(settingsOpen_);
    if (settingsOpen_) {
        settings_->refresh(launchAtLogin_);
    }
    footer_->refresh(updates_->state().kind == Updates::Kind::available, settingsOpen_);

    const bool noGrants = asksNoGrants(host);
    sheet_->rows()->setAllowed(noGrants || host.screenRecordingAllowed(),
                               noGrants || host.accessibilityAllowed());
    if (permissionsOpen_ && sheet_->isHidden()) {
        // Opened afresh: why a grant was missing the last time may no longer hold.
        sheet_->rows()->hideExplanations();
    }
    sheet_->setVisible(permissionsOpen_);
    if (permissionsOpen_) {
        placeSheet();
        sheet_->raise();
    }
    fitHeight();
}

void MenuWindow::fitHeight() {
    // The width is fixed; the height follows the content, within the room the screen has now.
    const int natural = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(windowWidth)
                                                      : layout()->totalSizeHint().height();
    const int free = room().height();
    const int fitted =
        std::min(fitLists(std::max(natural, layout()->totalMinimumSize().height()), free), free);
    if (fitted != this->height() || minimumHeight() != maximumHeight()) {
        setFixedHeight(fitted);
    }
    if (normal_) {
        keepFrameOnScreen();
    }
    if (!normal_ && anchor_) {
        placedAgainst_ = anchor();
        const QRect frame = MenuPlacement::place(placedAgainst_, screenArea(), size());
        if (frame.topLeft() != pos()) {
            move(frame.topLeft());
        }
    }
}

void MenuWindow::keepFrameOnScreen() {
    if (!isVisible()) {
        return;
    }
    const QRect area = screenArea();
    const QRect outer = frameGeometry();
    QPoint shift;
    if (outer.bottom() > area.bottom()) {
        shift.ry() = area.bottom() - outer.bottom();
    }
    if (outer.top() + shift.y() < area.top()) {
        shift.ry() = area.top() - outer.top();
    }
    if (outer.right() > area.right()) {
        shift.rx() = area.right() - outer.right();
    }
    if (outer.left() + shift.x() < area.left()) {
        shift.rx() = area.left() - outer.left();
    }
    if (!shift.isNull()) {
        move(pos() + shift);
    }
}

int MenuWindow::fitLists(int natural, int freeHeight) {
    // The shown lists, each once: a list inside another is measured by the outer one.
    std::vector<FitScrollArea*> lists;
    for (QScrollArea* area : findChildren<QScrollArea*>()) {
        // Not a QObject of its own type: found among the scroll areas.
        auto* list = dynamic_cast<FitScrollArea*>(area);
        bool inner = false;
        for (QWidget* up = area->parentWidget(); up && up != this && !inner; up = up->parentWidget()) {
            inner = qobject_cast<QScrollArea*>(up) != nullptr;
        }
        if (list && !inner && list->isVisibleTo(this)) {
            lists.push_back(list);
        }
    }
    // The caps follow the free height as it is now, then the tallest list gives up what still
    // doesn't fit, and scrolls.
    int wanted = natural;
    FitScrollArea* tallest = nullptr;
    for (FitScrollArea* list : lists) {
        wanted += list->wantedHeight(freeHeight) - list->height();
        if (!tallest || list->wantedHeight(freeHeight) > tallest->wantedHeight(freeHeight)) {
            tallest = list;
        }
    }
    int height = wanted;
    for (FitScrollArea* list : lists) {
        int limit = QWIDGETSIZE_MAX;
        if (list == tallest && wanted > freeHeight) {
            const int own = list->wantedHeight(freeHeight);
            const int given = std::min(own, std::max(leastListHeight, own - (wanted - freeHeight)));
            limit = given;
            height -= own - given;
        }
        list->setRoom(freeHeight, limit);
    }
    return height;
}

void MenuWindow::checkAnchor() {
    if (isVisible() && anchor() != placedAgainst_) {
        fitHeight();
    }
}

QRect MenuWindow::anchor() const {
    if (anchorSource_) {
        const QRect now = anchorSource_();
        if (!now.isEmpty()) {
            return now;
        }
    }
    return anchor_.value_or(QRect());
}

QRect MenuWindow::screenArea() const {
    const QRect icon = anchor();
    QScreen* screen = icon.isEmpty() ? this->screen() : QGuiApplication::screenAt(icon.center());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    // Without any screen the lists measure against 800 points, as they do elsewhere.
    return screen ? screen->availableGeometry() : QRect(0, 0, windowWidth, 800);
}

QRect MenuWindow::room() const {
    if (normal_) {
        // The window manager's frame must fit the free area too, not only what it holds.
        return screenArea().marginsRemoved(frame_);
    }
    if (!anchor_) {
        return screenArea();
    }
    return MenuPlacement::room(anchor(), screenArea());
}

bool MenuWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The window manager frames the ordinary window after it is shown, and tells its size only
    // then: the window fits again once it knows.
    if (normal_ && (event->type() == QEvent::Move || event->type() == QEvent::Show) && windowHandle() &&
        windowHandle()->frameMargins() != frame_) {
        frame_ = windowHandle()->frameMargins();
        fitHeight();
    }
    // Whatever changed size inside, a page's own rebuild or rows Qt shows a turn later, reaches the
    // window as one layout request per turn: the window follows it.
    if (event->type() == QEvent::LayoutRequest) {
        fitHeight();
    }
    return handled;
}

void MenuWindow::mirroringSwitchedOn() {
    auto& host = *services_.host;
    if (!asksNoGrants(host) && (!host.screenRecordingAllowed() || !host.accessibilityAllowed())) {
        permissionsOpen_ = true;
    }
}

void MenuWindow::appear() {
    auto& host = *services_.host;
    // The grants are read again off the main queue (the display server answers when it can); the
    // window shows the last answer meanwhile, and only the fresh one opens the sheet.
    host.refreshPermissions([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            permissionsChecked();
        }
    });
    if (services_.viewer) {
        const std::string& id = host.hostID();
        services_.viewer->setOwnHostID(id.empty() ? std::nullopt : std::optional<std::string>(id));
        if (tab_ == "others") {
            services_.viewer->startBrowsing();
        }
    }
    updates_->checkIfDue();
    rebuild();
}

void MenuWindow::permissionsChecked() {
    // Once per run, when the window is still shown.
    if (isVisible() && needsPermissions() && !permissionSheetShown()) {
        permissionSheetShown() = true;
        permissionsOpen_ = true;
    }
    ++appearances_;
    rebuild();
}

void MenuWindow::tabChanged(const std::string& id) {
    tab_ = id;
    if (services_.defaults) {
        services_.defaults->setString(tabKey, id);
    }
    if (id == "others" && services_.viewer) {
        services_.viewer->startBrowsing();
    }
    scheduleRebuild();
}

void MenuWindow::setSettingsOpen(bool open) {
    settingsOpen_ = open;
    rebuild();
}

void MenuWindow::setPermissionsOpen(bool open) {
    permissionsOpen_ = open;
    rebuild();
}

void MenuWindow::setLaunchAtLogin(bool on) {
    launchAtLogin_ = on;
    services_.host->setLaunchAtLogin(on);
    rebuild();
}

void MenuWindow::placeSheet() {
    sheet_->setGeometry(rect());
}

void MenuWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::line(), 1));
    painter.setBrush(Theme::background());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
}

void MenuWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!normal_) {
        // No compositor is assumed: the window is cut to its rounded shape.
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    if (permissionsOpen_) {
        placeSheet();
    }
}

void MenuWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // After the show has been handled, so a sheet opened here is laid over the shown content.
    QTimer::singleShot(0, this, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock() && isVisible()) {
            appear();
        }
    });
}

void MenuWindow::toggle(QRect anchor) {
    // A click on the icon while the window is open first takes its activation away, which hid it
    // a moment ago: that click means close, not open again.
    const bool justHidden = hiddenByDeactivation_.isValid() && hiddenByDeactivation_.elapsed() < 300;
    hiddenByDeactivation_.invalidate();
    if (isVisible() || justHidden) {
        hide();
        return;
    }
    anchor_ = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    // Fits and places it against the icon before it shows.
    rebuild();
    show();
    raise();
    activateWindow();
}

void MenuWindow::showNormalWindow() {
    normal_ = true;
    clearMask();
    setWindowFlags(Qt::Window);
    show();
    raise();
    activateWindow();
}

void MenuWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Without a tray this window is the only way back to the program: closing it is Quit.
    if (normal_ && services_.quit) {
        services_.quit();
    }
}

void MenuWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Beside the tray it goes away like a menu once the person works elsewhere.
    if (event->type() == QEvent::ActivationChange && !normal_ && isVisible() && !isActiveWindow()) {
        hide();
        hiddenByDeactivation_.start();
    }
}

}  // namespace Pravio
