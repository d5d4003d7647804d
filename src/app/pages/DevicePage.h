#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "shared/messages/AppInfo.h"
#include "shared/messages/DisplayInfo.h"
#include "shared/messages/Source.h"
#include "shared/messages/WindowInfo.h"
#include "shared/ui/CardGrid.h"
#include "shared/ui/PeerImages.h"

class QLineEdit;
class QVBoxLayout;

namespace Pravio {

class ChangeWatch;
class HostLink;
class PageStack;
class Viewer;

// What a connected host offers: its screens and its large windows as preview cards with the
// host's latest thumbnails, and on a second page its applications, searched by name and launched
// on the host. Clicking a screen or window hands it to `onShow`.
class DevicePage : public QWidget {
    Q_OBJECT

public:
    using ShowHandler =
        std::function<void(const Source& source, const std::string& title, double width, double height)>;

    DevicePage(std::shared_ptr<HostLink> link, std::shared_ptr<Viewer> viewer, ShowHandler onShow,
               QWidget* parent = nullptr);

    bool appsOpen() const { return appsOpen_; }
    QString filter() const;
    void openApps();
    void closeApps();
    void launchApp(const AppInfo& app);

    // The columns of both grids for so many screens, large windows and whether there are apps.
    static CardGrid::Columns gridColumns(std::size_t displays, std::size_t largeWindows, bool hasApps);
    // Windows of more than 40 points each way.
    static bool isLarge(std::int64_t width, std::int64_t height) { return width > 40 && height > 40; }

    // Rebuilds at once instead of on the next turn (tests, and the first show).
    void rebuild();

signals:
    // The application page came up or went: what holds the page shows it from its top.
    void pageChanged(bool appsOpen);

private:
    void rebuildMain();
    // What the main page shows but the pictures; an unchanged one keeps the cards.
    std::string mainSignature(const std::vector<WindowInfo>& large) const;
    void refreshPictures(const std::vector<WindowInfo>& large);
    QImage displayPicture(const DisplayInfo& display);
    QImage windowPicture(const WindowInfo& window);
    QImage appIcon(const std::string& appID);
    void rebuildApps();
    QWidget* makeDisplayCard(const DisplayInfo& display);
    QWidget* makeWindowCard(const WindowInfo& window);

    std::shared_ptr<HostLink> link_;
    std::shared_ptr<Viewer> viewer_;
    ShowHandler onShow_;
    ChangeWatch* watch_;
    bool appsOpen_ = false;
    PeerImages thumbnails_;
    PeerImages icons_;

    PageStack* stack_;
    QWidget* main_;
    QVBoxLayout* mainLayout_;
    QWidget* mainContent_ = nullptr;
    std::string shownSignature_;
    std::string appsSignature_;
    // How many times the main page's cards were made anew, for tests.
    int mainBuilds_ = 0;

public:
    int mainBuilds() const { return mainBuilds_; }

private:
    QWidget* apps_;
    QLineEdit* search_;
    CardGrid* appGrid_;
};

}  // namespace Pravio
