#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/messages/AppInfo.h"
#include "shared/messages/DisplayInfo.h"
#include "shared/messages/Source.h"
#include "shared/messages/WindowInfo.h"
#include "shared/ui/CardGrid.h"
#include "shared/ui/PeerImages.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace Pravio {

class ChangeWatch;
class HostLink;
class PeerLabel;
class PreviewCard;
class SectionHeader;
class PageStack;
class Viewer;

// What a connected host offers: its screens and its large windows as preview cards with the
// host's latest thumbnails, and on a second page its applications, searched by name and launched
// on the host. Clicking a screen or window hands it to `onShow`.
//
// A host may list thousands of windows: each grid builds at most `cardLimit` cards (the application
// page `tileLimit` tiles), says how many more there are and offers a search that reaches them; a
// change of the catalog makes new cards only for what changed and keeps the others.
class DevicePage : public QWidget {
    Q_OBJECT

public:
    using ShowHandler =
        std::function<void(const Source& source, const std::string& title, double width, double height)>;

    DevicePage(std::shared_ptr<HostLink> link, std::shared_ptr<Viewer> viewer, ShowHandler onShow,
               QWidget* parent = nullptr);

    static constexpr std::size_t cardLimit = 48;
    static constexpr std::size_t tileLimit = 120;

    bool appsOpen() const { return appsOpen_; }
    QString filter() const;
    // The search text of the main page (screens and windows).
    QString catalogFilter() const;
    void openApps();
    void closeApps();
    void launchApp(const AppInfo& app);

    // The columns of both grids for so many screens, large windows and whether there are apps.
    static CardGrid::Columns gridColumns(std::size_t displays, std::size_t largeWindows, bool hasApps);
    // Windows of more than 40 points each way.
    static bool isLarge(std::int64_t width, std::int64_t height) { return width > 40 && height > 40; }

    // Rebuilds at once instead of on the next turn (tests, and the first show).
    void rebuild();

    // How many screen and window cards were made, for tests: a kept card is not made again.
    int cardsMade() const { return cardsMade_; }
signals:
    // The application page came up or went: what holds the page shows it from its top.
    void pageChanged(bool appsOpen);

private:
    struct Card {
        PreviewCard* widget = nullptr;
        std::string signature;  // what the card shows but its pictures
    };

    void rebuildMain();
    // The card under `key` when it still shows `signature`, else a new one from `make`.
    PreviewCard* keptCard(const std::string& key, std::string signature,
                          const std::function<PreviewCard*()>& make, std::map<std::string, Card>& kept);
    QImage displayPicture(const DisplayInfo& display);
    QImage windowPicture(const WindowInfo& window);
    QImage appIcon(const std::string& appID);
    void rebuildApps();
    PreviewCard* makeDisplayCard(const DisplayInfo& display);
    PreviewCard* makeWindowCard(const WindowInfo& window);
    PreviewCard* makeOpenAppCard();
    bool matches(const DisplayInfo& display, const QString& filter) const;
    static bool matches(const WindowInfo& window, const QString& filter);

    std::shared_ptr<HostLink> link_;
    std::shared_ptr<Viewer> viewer_;
    ShowHandler onShow_;
    ChangeWatch* watch_;
    bool appsOpen_ = false;
    PeerImages thumbnails_;
    PeerImages icons_;

    PageStack* stack_;
    QWidget* main_;
    QLineEdit* catalogSearch_;
    SectionHeader* screensHeader_;
    CardGrid* screens_;
    QLabel* screensMore_;
    SectionHeader* windowsHeader_;
    CardGrid* windows_;
    QLabel* windowsMore_;
    QVBoxLayout* mainLayout_ = nullptr;
    // Only while the host has sent neither screens nor windows.
    QWidget* waiting_ = nullptr;
    PeerLabel* waitingLabel_ = nullptr;
    std::map<std::string, Card> cards_;
    int cardsMade_ = 0;

    QWidget* apps_;
    QLineEdit* search_;
    CardGrid* appGrid_;
    QLabel* appsMore_;
    std::string appsSignature_;
};

}  // namespace Pravio
