#pragma once

#include <system_error>

namespace Pravio {

// Why a capture could not start or stopped. The values follow the platform capture service the
// rest of the host was first written against, so the stream pipeline's one special case,
// userDeclined (-3801), reads the same everywhere: it becomes the end reason "permission".
enum class CaptureError {
    userDeclined = -3801,           // capture is not allowed here (a Wayland session)
    failedToStart = -3802,          // no display server, or it lacks what capture needs
    connectionInterrupted = -3805,  // the display server went away
    noCaptureSource = -3815,        // the window or display is gone
};

const std::error_category& captureCategory();

inline std::error_code make_error_code(CaptureError error) {
    return {static_cast<int>(error), captureCategory()};
}

}  // namespace Pravio

template <>
struct std::is_error_code_enum<Pravio::CaptureError> : std::true_type {};
