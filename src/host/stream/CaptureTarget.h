#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/base/ScreenRect.h"
#include "host/capture/ShareableContent.h"
#include "shared/messages/Source.h"

namespace Pravio {

// What one start of a stream captures, as the host resolved it from the stream's Source: where it
// lies on the screen and, on the real desktop, the platform records that capture starts from.
struct CaptureTarget {
    Source source{};
    ScreenRect rect{};  // global points: the window's frame or the display's
    double scale = 1;   // pixels per point of the display that shows it

    // Real desktop only; the synthetic desktop knows its windows by number.
    std::optional<ShareableWindow> window{};    // a window source's record
    std::optional<ShareableDisplay> display{};  // a display source's record, or the display a window
                                                // is captured through (none: the window alone)
    std::vector<ShareableApplication> excludedApplications{};  // left out of a display's picture

    // A window source is one of kind exactly "window" with a window number; every other source
    // is captured as a display.
    std::optional<std::uint32_t> windowID() const {
        return source.kind == "window" ? source.window : std::nullopt;
    }

    friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

}  // namespace Pravio
