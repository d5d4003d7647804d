/*
 * Presents the synthetic host to the catalog as a desktop platform. list() copies the host's
 * window and display records together with the window frames, and the picture calls pass on to the
 * host's own drawing. Nothing is cached here, so each call reflects the host's state at that
 * moment.
 */
#include "host/synthetic/SyntheticDesktop.h"

#include <unistd.h>

#include "host/synthetic/SyntheticHost.h"

namespace Pravio {

SyntheticDesktop::SyntheticDesktop(std::shared_ptr<SyntheticHost> host) : host_(std::move(host)) {}

DesktopPlatform::ListingResult SyntheticDesktop::list() {
    Described described;
    described.windows = host_->windowInfos();
    for (const auto& window : host_->windows()) {
        // Keyed by window id, so a frame can be matched to its record in `windows`; both come from
        // the same host list.
        described.frames[window->id] =
            ScreenRect{window->frame.x, window->frame.y, window->frame.width, window->frame.height};
    }
    described.displays = {host_->displayInfo()};
    Listing listing;
    listing.described = std::move(described);
    return ListingResult{.listing = std::move(listing), .error = {}};
}

int SyntheticDesktop::processID() const {
    return static_cast<int>(::getpid());
}

PixelBuffer SyntheticDesktop::windowImage(const ShareableWindow&, int, int) {
    return {};
}

PixelBuffer SyntheticDesktop::displayImage(const ShareableDisplay&, const std::vector<ShareableApplication>&,
                                           int, int) {
    return {};
}

PixelBuffer SyntheticDesktop::windowPicture(std::uint32_t windowID) {
    return host_->windowPicture(windowID);
}

PixelBuffer SyntheticDesktop::displayPicture(std::uint32_t displayID) {
    // Any other display number gets an empty buffer.
    return displayID == host_->displayInfo().id ? host_->displayPicture() : PixelBuffer{};
}

}  // namespace Pravio
