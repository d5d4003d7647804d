#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/base/ScreenRect.h"
#include "host/capture/ShareableContent.h"
#include "host/catalog/Applications.h"
#include "host/catalog/DesktopPlatform.h"
#include "shared/base/Bytes.h"
#include "shared/base/Executor.h"
#include "shared/messages/AppInfo.h"
#include "shared/messages/DisplayInfo.h"
#include "shared/messages/WindowInfo.h"

namespace Pravio {

// The host's live list of the windows and displays it can offer, polled every 1.5 s while the
// owner wants it, kept in first-seen order, with thumbnails on every other pass. Everything here
// runs on the main queue; the platform is asked on the worker queue, one request at a time, and
// its answers come back to the main queue. Callbacks run on the main queue inside a pass.
class Catalog : public std::enable_shared_from_this<Catalog> {
public:
    using Clock = Executor::Clock;
    struct ThumbStamp {
        WindowInfo info;
        Clock::time_point at;
    };

    // Lists `platform`; `applications` (optional) is loaded each time polling starts.
    static std::shared_ptr<Catalog> make(Executor& main, Executor& worker,
                                         std::shared_ptr<DesktopPlatform> platform,
                                         std::shared_ptr<Applications> applications = nullptr);

    // Polling: the first pass runs once the main queue is free, not inside this call. A second
    // call while polling changes nothing.
    void startPolling();
    // A pass already running finishes; no further pass starts.
    void stopPolling();
    bool isPolling() const { return polling_; }
    // One listing pass, with thumbnails when asked. Dropped (done runs at once) while another
    // pass runs; otherwise done runs after the whole pass.
    void refresh(bool thumbnails, std::function<void()> done = {});

    // Bundle ids whose windows are never listed.
    static const std::set<std::string>& excludedOwners();

    std::vector<WindowInfo> windows;
    std::vector<DisplayInfo> displays;
    // The launchable applications of the last load.
    const std::vector<AppInfo>& apps() const;
    const std::shared_ptr<Applications>& applications() const { return applications_; }
    std::map<std::uint32_t, ShareableWindow> scWindows;
    std::map<std::uint32_t, ShareableDisplay> scDisplays;
    std::optional<ShareableApplication> ownApplication;
    std::map<std::uint32_t, ScreenRect> frames;
    std::function<void()> onWindowsChanged;
    std::function<void()> onFramesChanged;
    std::function<void()> onDisplaysChanged;
    std::function<void()> onAppsChanged;
    // Icons asked of the applications came (Applications::onIconsDrawn).
    std::function<void()> onIconsDrawn;
    std::function<void(std::uint32_t, const Bytes&)> onThumbnail;
    std::function<void(std::uint32_t, const Bytes&)> onDisplayThumbnail;
    bool screenRecordingDenied = false;

    // The catalog's own bookkeeping, readable for its owner and tests.
    // Window numbers in the order they were first listed; a window keeps its place while listed.
    const std::vector<std::uint32_t>& seenOrder() const { return seenOrder_; }
    // Per window, what its last thumbnail showed and when it was taken.
    const std::map<std::uint32_t, ThumbStamp>& thumbStamps() const { return thumbStamps_; }
    // Per display, when its last picture was tried; never pruned.
    const std::map<std::uint32_t, Clock::time_point>& displayShotAt() const { return displayShotAt_; }
    // Whether a listing pass is running.
    bool isRefreshing() const { return refreshing_; }
    // Whether any listing has come back yet, listed or refused.
    bool hasListed() const { return hasListed_; }
    // Runs `done` on the main queue once the first listing has come back (soon, when one has).
    void afterFirstListing(std::function<void()> done);
    // Forgets every thumbnail taken, so each window and display is pictured again at the next
    // opportunity (done when a session becomes paired).
    void resetThumbnails();

private:
    Catalog(Executor& main, Executor& worker, std::shared_ptr<DesktopPlatform> platform,
            std::shared_ptr<Applications> applications);

    struct Built {
        std::vector<WindowInfo> windows;
        std::map<std::uint32_t, ScreenRect> frames;
        std::map<std::uint32_t, ShareableWindow> windowRecords;
        std::vector<DisplayInfo> displays;
        std::vector<ShareableDisplay> displayRecords;
        std::optional<ShareableApplication> ownApplication;
    };
    Built listContent(const DesktopPlatform::Listing& listing) const;
    void applyListing(Built built);
    void noteListed();
    void listed(DesktopPlatform::ListingResult result, bool thumbnails, std::function<void()> done);
    // False while the window's last thumbnail may still be reused; otherwise stamps it as taken now.
    bool claimThumbnail(const WindowInfo& info, Clock::time_point now);
    void shootThumbnail(std::function<PixelBuffer()> shoot,
                        std::function<void(Catalog&, std::optional<Bytes>)> deliver);
    void captureWindowThumbnails(std::vector<WindowInfo> pending, std::size_t index,
                                 std::function<void()> next);
    void captureDisplayThumbnails(std::vector<ShareableDisplay> pending, std::size_t index,
                                  std::function<void()> next);
    // The pictures of a desktop drawn here, taken at once.
    void drawPictures(bool thumbnails);
    void pollPass(std::uint64_t generation, std::uint64_t pass);

    Executor& main_;
    Executor& worker_;
    const std::shared_ptr<DesktopPlatform> platform_;
    const std::shared_ptr<Applications> applications_;
    std::vector<std::uint32_t> seenOrder_;
    std::map<std::uint32_t, ThumbStamp> thumbStamps_;
    std::map<std::uint32_t, Clock::time_point> displayShotAt_;
    bool refreshing_ = false;
    bool hasListed_ = false;
    std::vector<std::function<void()>> firstListingWaiters_;
    bool polling_ = false;
    std::uint64_t pollGeneration_ = 0;
    CancelHandle pollTask_;
};

}  // namespace Pravio
