#pragma once

#include <optional>

#include "host/base/PixelBuffer.h"
#include "host/base/ScreenRect.h"
#include "host/x11/CaptureFilter.h"

namespace Pravio::X11 {

// How one capture delivers its pictures.
struct CaptureConfiguration {
    int width = 0;  // pixels of every delivered picture
    int height = 0;
    int minimumFrameIntervalScale = 60;  // at most one picture per 1/scale s
    int queueDepth = 5;                  // delivered pictures the consumer may hold at once
    bool showsCursor = false;
    bool ignoreShadowsSingleWindow = false;
    bool scalesToFit = false;  // a single window keeps its aspect inside the picture
    bool ignoreShadowsDisplay = false;
    bool includeChildWindows = true;
    std::optional<ScreenRect> sourceRect;  // points, relative to the display's top left
    bool opaqueBlackBackground = false;
    // I420 costs less to scale than BGRA and is what the encoders take; a picture that needs
    // letterboxing may still come as BGRA. I420 pictures carry no alpha.
    PixelFormat pixelFormat = PixelFormat::bgra;

    // A capture of `filter` in `width` × `height` pixel pictures at up to `fps` a second: a window
    // on its own keeps its aspect without its shadow; one over its display is cut out where `frame`
    // (global points) lies on it, over black.
    static CaptureConfiguration of(const CaptureFilter& filter, ScreenRect frame, int fps, int width,
                                   int height);
    // Pictures of this size can be made at all.
    bool hasPictureSize() const { return width > 0 && height > 0 && width <= 16384 && height <= 16384; }
};

}  // namespace Pravio::X11
