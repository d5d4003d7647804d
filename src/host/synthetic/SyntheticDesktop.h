#pragma once

#include <memory>

#include "host/catalog/DesktopPlatform.h"

namespace Pravio {

class SyntheticHost;

// The catalog's view of the synthetic desktop: a desktop drawn here, whose windows and display
// are described ready-made by the synthetic host and pictured by its own drawing. Main queue only,
// like the host it reads.
class SyntheticDesktop final : public DesktopPlatform {
public:
    explicit SyntheticDesktop(std::shared_ptr<SyntheticHost> host);

    // Always a listing, with the host's records in `described`.
    ListingResult list() override;
    int processID() const override;
    // The synthetic desktop has no shareable records to picture: none.
    PixelBuffer windowImage(const ShareableWindow& window, int width, int height) override;
    PixelBuffer displayImage(const ShareableDisplay& display,
                             const std::vector<ShareableApplication>& excludingApplications, int width,
                             int height) override;

    bool describesItself() const override { return true; }
    PixelBuffer windowPicture(std::uint32_t windowID) override;
    // Its one display is number 1.
    PixelBuffer displayPicture(std::uint32_t displayID) override;

private:
    std::shared_ptr<SyntheticHost> host_;
};

}  // namespace Pravio
