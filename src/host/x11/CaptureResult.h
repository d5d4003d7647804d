#pragma once

namespace Pravio::X11 {

// What one capture attempt gave. A failure that ends capture (the window or display is gone, the
// server went away) is no result: it is the capture's stop, with its CaptureError.
enum class CaptureResult {
    success,         // a picture comes with it
    temporaryError,  // no picture for now (the window is unmapped); capture goes on
};

}  // namespace Pravio::X11
