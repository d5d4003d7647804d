#include "host/x11/X11CaptureService.h"

#include "host/x11/X11CaptureStream.h"

namespace Pravio::X11 {

std::shared_ptr<X11CaptureService> X11CaptureService::make(std::string display) {
    return std::shared_ptr<X11CaptureService>(new X11CaptureService(std::move(display)));
}

std::shared_ptr<CaptureStream> X11CaptureService::makeStream(CaptureFilter filter,
                                                             CaptureConfiguration configuration,
                                                             std::weak_ptr<CaptureStreamDelegate> delegate) {
    return X11CaptureStream::make(display_, std::move(filter), configuration, std::move(delegate));
}

}  // namespace Pravio::X11
