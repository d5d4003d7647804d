#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "host/base/ScreenRect.h"
#include "host/capture/ShareableContent.h"
#include "shared/messages/DisplayInfo.h"
#include "shared/messages/WindowInfo.h"

namespace Pravio {

// What the catalog asks of the desktop: the shareable content with the frontmost application
// and the screens' names and scales, and single pictures for thumbnails. Every call may block
// on the display server, so the catalog makes them off the main thread, one at a time.
//
// A desktop that the host draws itself says so with describesItself(). It lives on the main queue
// and answers at once, so the catalog asks it there, inside the pass; it describes its windows and
// displays ready-made, exactly as they are sent; it sizes its own pictures; and its display is
// pictured on every pass once the display interval has passed, thumbnails wanted or not, counted
// from the last picture it gave.
class DesktopPlatform {
public:
    // The records of a desktop drawn here, taken as they stand.
    struct Described {
        std::vector<WindowInfo> windows;             // in the desktop's own order
        std::map<std::uint32_t, ScreenRect> frames;  // window number → frame
        std::vector<DisplayInfo> displays;
    };
    struct Listing {
        ShareableContent content;
        std::optional<int> frontmostProcessID;
        std::vector<ScreenDescription> screens;
        std::uint32_t mainDisplayID = 0;
        // Set only by a desktop drawn here, whose content is then empty.
        std::optional<Described> described;
    };
    struct ListingResult {
        std::optional<Listing> listing;
        std::string error;  // why there is no listing
    };

    virtual ~DesktopPlatform() = default;
    virtual ListingResult list() = 0;
    virtual int processID() const = 0;
    // One BGRA picture of exactly width×height, or none when it can't be taken.
    virtual PixelBuffer windowImage(const ShareableWindow& window, int width, int height) = 0;
    virtual PixelBuffer displayImage(const ShareableDisplay& display,
                                     const std::vector<ShareableApplication>& excludingApplications,
                                     int width, int height) = 0;

    virtual bool describesItself() const { return false; }
    // A desktop drawn here: one listed window's or display's picture at the size it chooses, or
    // none.
    virtual PixelBuffer windowPicture(std::uint32_t /*windowID*/) { return {}; }
    virtual PixelBuffer displayPicture(std::uint32_t /*displayID*/) { return {}; }
};

}  // namespace Pravio
