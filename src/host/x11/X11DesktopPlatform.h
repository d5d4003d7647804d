#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "host/catalog/DesktopPlatform.h"
#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

// The catalog's desktop on X11: managed clients from _NET_CLIENT_LIST_STACKING (front first),
// frames with the window manager's decoration, titles from _NET_WM_NAME (else WM_NAME), owners
// by _NET_WM_PID and desktop-file id, focus from _NET_ACTIVE_WINDOW, displays from RandR
// monitors. Called on one worker thread at a time; it keeps a connection of its own.
class X11DesktopPlatform final : public DesktopPlatform {
public:
    explicit X11DesktopPlatform(std::string display = {});
    ~X11DesktopPlatform() override;

    ListingResult list() override;
    int processID() const override;
    PixelBuffer windowImage(const ShareableWindow& window, int width, int height) override;
    PixelBuffer displayImage(const ShareableDisplay& display,
                             const std::vector<ShareableApplication>& excludingApplications, int width,
                             int height) override;

private:
    X11Connection* connection();
    struct Application {
        std::string id;
        std::string name;
    };
    Application applicationFor(const std::optional<std::pair<std::string, std::string>>& wmClass,
                               const std::optional<std::string>& applicationID);

    const std::string display_;
    std::mutex mutex_;  // one request at a time, whichever worker thread it comes from
    std::unique_ptr<X11Connection> connection_;
    std::set<std::uint32_t> reportedTitles_;        // windows whose broken title was logged
    std::map<std::string, Application> byWMClass_;  // StartupWMClass (lower case) → application
    bool desktopFilesRead_ = false;
};

}  // namespace Pravio::X11
