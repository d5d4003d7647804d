#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shared/messages/DisplayInfo.h"
#include "shared/messages/Source.h"
#include "viewing/Device.h"

class QVBoxLayout;

namespace Pravio {

class ChangeWatch;
class Defaults;
class DeviceMenuPage;
class HostLink;
class SearchSheet;
class Viewer;

// The page for watching other devices: the device chooser, the search sheet in its place while
// searching, or the page of the picked device. A pick connects where needed and opens a host's
// only screen at once; the pending open finishes a pick once the link is connected. The page of a
// picked device follows it when its id changes from the service key to the host ID of its welcome.
class OthersPage : public QWidget {
public:
    // How the page reaches the stream windows.
    struct WindowHooks {
        std::function<void(const std::shared_ptr<HostLink>& link, const Source& source,
                           const std::string& title, double width, double height)>
            open;
        std::function<void(const std::shared_ptr<HostLink>& link)> closeAll;
    };

    // `defaults` keeps whether the get-the-app card was closed for good; without, it always shows.
    OthersPage(std::shared_ptr<Viewer> viewer, WindowHooks windows,
               std::shared_ptr<Defaults> defaults = nullptr, QWidget* parent = nullptr);
    // The hooks onto the program's one registry of stream windows.
    static WindowHooks sharedWindows();

    const std::optional<std::string>& selected() const { return selected_; }
    const std::optional<std::string>& opening() const { return opening_; }
    bool searching() const { return searching_; }
    bool getAppHidden() const;
    // The most the chooser's list takes of a screen this high before it scrolls.
    static double chooserHeightCap(double screenHeight, bool getAppHidden);
    void hideGetAppCard();

    void pickDevice(const Device& device);
    void pickFromSearch(const Device& device);
    void setSearching(bool searching);
    void back();
    void disconnect(const std::shared_ptr<HostLink>& link);
    void forget(const Device& device, const SavedHost& saved);
    void connectDevice(const Device& device, const Found& found);
    // Run after every change of the viewer.
    void openPendingDisplay();

    // Rebuilds at once instead of on the next turn.
    void rebuild();
    DeviceMenuPage* devicePage() const { return devicePage_; }
    SearchSheet* searchSheet() const { return sheet_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A device's keys that stay when its id changes: its link's key and its service's key.
    struct Follow {
        std::optional<std::string> id;
        std::optional<std::string> key;
    };
    static std::optional<std::string> keyOf(const Device& device);
    void follow(Follow& follow, const std::vector<Device>& devices) const;
    void select(const Device& device);
    void openSole(const std::shared_ptr<HostLink>& link, const DisplayInfo& display);
    void clearPage();

    std::shared_ptr<Viewer> viewer_;
    WindowHooks windows_;
    std::shared_ptr<Defaults> defaults_;
    ChangeWatch* watch_;
    Follow selectedFollow_;
    Follow openingFollow_;
    // Mirrors of the ids above, as the interface reads them.
    std::optional<std::string> selected_;
    std::optional<std::string> opening_;
    bool searching_ = false;

    QVBoxLayout* layout_;
    std::string chooserSignature_;
    QWidget* chooser_ = nullptr;
    DeviceMenuPage* devicePage_ = nullptr;
    SearchSheet* sheet_ = nullptr;
};

}  // namespace Pravio
