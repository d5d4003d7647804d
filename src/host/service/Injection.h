#pragma once

#include <memory>

#include "host/base/ScreenRect.h"
#include "host/control/InputInjector.h"
#include "host/service/InputFilter.h"

namespace Pravio {

class InputSink;
class TextFocusProbe;

// The end of the input path: each input that is still for a live stream goes to the injector, at
// the stream's target as it is at that moment. The injector's button records live here, so this is
// the one place that lets go of held buttons.
class Injection final : public InputStage {
public:
    // `sink` outlives the stage; `focus` (none where the desktop has none) names the focused element
    // in the input log.
    Injection(InputSink& sink, std::shared_ptr<TextFocusProbe> focus);

    void handle(const StreamInput& input) override;
    // Lets go of every held button at the middle of `rect`, and then of every key still down, when
    // any button is held.
    void releaseHeldButtons(const ScreenRect& rect);

private:
    InputSink& sink_;
    const std::shared_ptr<TextFocusProbe> focus_;
    InputInjector injector_;
};

}  // namespace Pravio
