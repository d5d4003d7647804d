#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "shared/ui/PeerLabel.h"

class QAbstractButton;
class QLabel;

namespace Pravio {

class HostController;
class PermissionRows;
class SwitchButton;
class Updates;

// The settings that replace the tabs and their page: updates, permissions (where the desktop asks
// for them), the link to the program for other devices, the mirroring switches and opening at
// login. It reads the host controller and the update checker each time it is refreshed.
class SettingsPanel : public QWidget {
public:
    SettingsPanel(std::shared_ptr<HostController> host, std::shared_ptr<Updates> updates,
                  QWidget* parent = nullptr);

    // Reads everything shown again; `launchAtLogin` is the window's own state.
    void refresh(bool launchAtLogin);

    std::function<void()> onBack;
    // The person flipped "Open at login".
    std::function<void(bool on)> onLaunchAtLogin;

    QLabel* versionLine() const { return version_; }
    QLabel* updateStatus() const { return status_; }
    QAbstractButton* checkButton() const { return check_; }
    QAbstractButton* downloadButton() const { return download_; }
    QWidget* permissionsSection() const { return permissions_; }
    PermissionRows* permissionRows() const { return rows_; }
    SwitchButton* allowPairing() const { return allowPairing_; }
    SwitchButton* shareClipboard() const { return shareClipboard_; }
    SwitchButton* launchAtLogin() const { return launchAtLogin_; }

    // "Checked yesterday", "Checked 5 minutes ago" ...
    static QString relativeDate(std::chrono::system_clock::time_point date,
                                std::chrono::system_clock::time_point now);
    static QString versionText();

private:
    QWidget* toggleRow(const QString& title, const QString& name, SwitchButton*& toggle, QWidget* parent);

    std::shared_ptr<HostController> host_;
    std::shared_ptr<Updates> updates_;
    QLabel* version_;
    PeerLabel* status_;
    QAbstractButton* check_;
    QAbstractButton* download_;
    QWidget* permissions_;
    PermissionRows* rows_;
    SwitchButton* allowPairing_ = nullptr;
    SwitchButton* shareClipboard_ = nullptr;
    SwitchButton* launchAtLogin_ = nullptr;
};

}  // namespace Pravio
