#pragma once

#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;

namespace Pravio {

class OndoButton;

// The menu window's last line: the program's name and version, the "Update Available" badge
// while a newer build exists, the settings button and Quit.
class MenuFooter : public QWidget {
public:
    explicit MenuFooter(QWidget* parent = nullptr);
    void refresh(bool updateAvailable, bool settingsOpen);

    std::function<void()> onBadge;
    std::function<void()> onSettings;
    std::function<void()> onQuit;

    QLabel* versionLabel() const { return version_; }
    QAbstractButton* badge() const { return badge_; }
    OndoButton* settingsButton() const { return settings_; }
    QAbstractButton* quitButton() const { return quit_; }

private:
    QLabel* version_;
    QAbstractButton* badge_;
    OndoButton* settings_;
    QAbstractButton* quit_;
};

}  // namespace Pravio
