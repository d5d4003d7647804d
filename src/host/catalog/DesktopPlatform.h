#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "host/capture/ShareableContent.h"

namespace Pravio {

// What the catalog asks of the desktop: the shareable content with the frontmost application
// and the screens' names and scales, and single pictures for thumbnails. Every call may block
// on the display server, so the catalog makes them off the main thread, one at a time.
class DesktopPlatform {
public:
    struct Listing {
        ShareableContent content;
        std::optional<int> frontmostProcessID;
        std::vector<ScreenDescription> screens;
        std::uint32_t mainDisplayID = 0;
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
};

}  // namespace Pravio
