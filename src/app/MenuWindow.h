#pragma once

#include <QElapsedTimer>
#include <QMargins>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppServices.h"
#include "app/AppWindow.h"

namespace Pravio {

class PageStack;
class MenuFooter;
class MirrorPage;
class ModeTabs;
class PermissionSheet;
class SettingsPanel;
class Updates;

// The window the tray icon opens: the mode tabs with the page of the chosen one ("mirror": let
// other devices watch this computer; "others": watch other devices here), the settings panel that
// takes their place, the footer, and the permission sheet that can cover it all. A frameless tool
// window, 600 points wide, against the tray icon (or the cursor) inside the screen's free area,
// placed again at every fit, and hidden when it loses activation. It rebuilds from the host controller's, the
// viewer's and the update checker's published state, and after its own changes, in the turn's one round of
// `AppServices::changes` (which it needs). Main thread only.
class MenuWindow final : public QWidget, public AppWindow {
public:
    struct Options {
        // The update checker; none makes the program's own.
        std::shared_ptr<Updates> updates;
        // This computer's address on the network, read at each rebuild; default: the system's.
        std::function<std::optional<std::string>()> lanAddress;
    };

    MenuWindow(const AppServices& services, Options options);
    ~MenuWindow() override;

    static std::unique_ptr<AppWindow> make(const AppServices& services);

    void toggle(QRect anchor) override;
    void showNormalWindow() override;
    void setAnchorSource(std::function<QRect()> source) override { anchorSource_ = std::move(source); }
    void checkAnchor() override;

    // The part of the screen the window may take now: the free area beside its icon.
    QRect room() const;

    // The page the "others" tab shows; the window takes it over. Until one is given it shows an
    // empty page.
    void setOthersPage(QWidget* page);

    // The stored tab, "mirror" when absent.
    const std::string& tab() const { return tab_; }
    bool settingsOpen() const { return settingsOpen_; }
    bool permissionsOpen() const { return permissionsOpen_; }
    bool needsPermissions() const;
    // How many times the content was rebuilt, for tests that count rounds.
    int rebuilds() const { return rebuilds_; }
    // How many times a show has been handled in full (permissions checked, browsing started).
    int appearances() const { return appearances_; }

    ModeTabs* modeTabs() const { return tabs_; }
    MirrorPage* mirrorPage() const { return mirror_; }
    SettingsPanel* settingsPanel() const { return settings_; }
    MenuFooter* footer() const { return footer_; }
    PermissionSheet* permissionSheet() const { return sheet_; }
    const std::shared_ptr<Updates>& updates() const { return updates_; }

    // The free height of the screen under the mouse; 800 without any screen.
    static double visibleHeightUnderMouse();
    // Lets a test start a run afresh: the sheet may open once again on showing.
    static void resetPermissionSheetShown();

    static constexpr int windowWidth = 600;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void appear();
    // The check that a show asked for has answered.
    void permissionsChecked();
    void tabChanged(const std::string& id);
    void setSettingsOpen(bool open);
    void setPermissionsOpen(bool open);
    void setLaunchAtLogin(bool on);
    void placeSheet();
    void fitHeight();
    void keepFrameOnScreen();
    int fitLists(int natural, int freeHeight);
    QRect anchor() const;
    QRect screenArea() const;
    void mirroringSwitchedOn();

    AppServices services_;
    std::shared_ptr<Updates> updates_;
    std::function<std::optional<std::string>()> lanAddress_;

    std::string tab_;
    bool settingsOpen_ = false;
    bool permissionsOpen_ = false;
    bool launchAtLogin_ = false;
    bool lastNeedsPermissions_ = false;
    int rebuilds_ = 0;
    int appearances_ = 0;
    bool normal_ = false;
    // The window manager's frame of the ordinary window at the last fit.
    QMargins frame_;
    QElapsedTimer hiddenByDeactivation_;
    // The icon (or the cursor's point) of the last click; none before the first.
    std::optional<QRect> anchor_;
    std::function<QRect()> anchorSource_;
    // The icon's rectangle at the last placement.
    QRect placedAgainst_;

    int changesToken_ = -1;
    int updatesToken_ = -1;

    QWidget* main_;
    ModeTabs* tabs_;
    PageStack* pages_;
    MirrorPage* mirror_;
    QWidget* others_;
    SettingsPanel* settings_;
    MenuFooter* footer_;
    PermissionSheet* sheet_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pravio
