/*
 * Gives CaptureError values a std::error_code category, so they travel as ordinary error codes and
 * turn into readable text when logged.
 */
#include "host/capture/CaptureError.h"

#include <string>

#include "shared/base/NoDestructor.h"

namespace Pravio {
namespace {

class CaptureCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "capture"; }
    std::string message(int value) const override {
        switch (static_cast<CaptureError>(value)) {
            case CaptureError::userDeclined:
                return "screen capture is not permitted in this session";
            case CaptureError::failedToStart:
                return "screen capture could not start";
            case CaptureError::connectionInterrupted:
                return "the connection to the display server was lost";
            case CaptureError::noCaptureSource:
                return "the window or display is no longer available";
        }
        // An error_code can pair any int with this category, so a value outside the enumeration
        // still gets a text: -3810 gives "capture error -3810".
        return "capture error " + std::to_string(value);
    }
};

}  // namespace

const std::error_category& captureCategory() {
    // Error codes compare categories by address, so every caller must get this one object.
    static NoDestructor<CaptureCategory> category;
    return *category;
}

}  // namespace Pravio
