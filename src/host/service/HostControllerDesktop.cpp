// Makes the parts the host controller owns from the desktop it runs on.

#include <memory>

#include "host/catalog/Applications.h"
#include "host/catalog/Catalog.h"
#include "host/control/CursorWatch.h"
#include "host/control/DisplayWake.h"
#include "host/control/InputInjector.h"
#include "host/control/KeyboardLayout.h"
#include "host/control/TextFocusWatch.h"
#include "host/service/HostController.h"
#include "host/service/HostDesktop.h"
#include "host/service/Pasteboard.h"
#include "shared/base/Log.h"
#include "shared/base/SerialQueue.h"
#include "shared/base/ThreadPool.h"

namespace Pravio {
namespace {

// Stand-ins for the parts a synthetic desktop has no use for: input goes to the synthetic host,
// and there is no system cursor or focused element to watch.
class NoInput final : public InputSink {
public:
    void post(const InputEvent&) override {}
};

class NoCursor final : public CursorSource {
public:
    std::optional<CursorImage> currentCursor() override { return std::nullopt; }
    std::optional<ScreenPoint> pointerLocation() override { return std::nullopt; }
};

class NoTextFocus final : public TextFocusProbe {
public:
    bool isEditingText() override { return false; }
};

}  // namespace

void HostController::makeDesktopParts() {
    if (!desktop_) {
        desktop_ = std::make_shared<HostDesktop>();
    }
    HostDesktop& desktop = *desktop_;
    if (!desktop.input) {
        desktop.input = std::make_shared<NoInput>();
    }
    if (!desktop.cursor) {
        desktop.cursor = std::make_shared<NoCursor>();
    }
    if (!desktop.textFocus) {
        desktop.textFocus = std::make_shared<NoTextFocus>();
    }
    worker_ = std::make_shared<SerialQueue>("pravio.catalog");
    std::shared_ptr<Applications> applications;
    if (const auto synthetic = desktop.synthetic) {
        applications = Applications::makeSynthetic(
            *main_, {.apps = [synthetic] { return synthetic->apps(); },
                     .appIcon = [synthetic](std::string_view id) { return synthetic->appIcon(id); }});
    } else {
        applications = Applications::make(*main_, global_ ? *global_ : *globalQueue(), desktop.applicationOptions);
    }
    catalog_ = Catalog::make(*main_, *worker_, desktop.synthetic ? nullptr : desktop.platform, applications,
                             desktop.synthetic);
    displayWake_ =
        std::make_shared<DisplayWake>(desktop.power, DisplayWake::Environment{.now = {}, .log = log});
    InputInjector::Environment environment;
    std::weak_ptr<DisplayWake> wake = displayWake_;
    environment.isScreenLocked = [wake] {
        const auto strong = wake.lock();
        return strong && strong->isScreenLocked();
    };
    if (desktop.keyboard) {
        auto layout = std::make_shared<KeyboardLayout>(desktop.keyboard);
        environment.keyboardLayoutMap = [layout]() -> const LayoutMap& {
            return layout->keyboardLayoutMap();
        };
    }
    // The desktop keeps the sink alive as long as the injector, which holds it by reference.
    injector_ = std::make_shared<InputInjector>(*desktop.input, std::move(environment));
    cursorWatch_ = CursorWatch::make(*main_, desktop.cursor);
    textFocusWatch_ = TextFocusWatch::make(*main_, desktop.textFocus);
    pasteboard_ = setup_.pasteboard;
    if (pasteboard_) {
        lastPasteboardCount_ = pasteboard_->changeCount();
    }
}

}  // namespace Pravio
