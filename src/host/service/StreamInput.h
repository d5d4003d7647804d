#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "host/control/InputTarget.h"
#include "shared/messages/Input.h"
#include "shared/messages/Pointer.h"

namespace Pravio {

class PipelineSession;

// Whose input it is: the session of the input's stream, only compared (an empty one stands for
// an input without a session). Each session's input takes effect in its own order.
using InputSession = std::weak_ptr<PipelineSession>;

// One client input on its way through the input path, with what the path reads of its stream.
struct StreamInput {
    Input input{};
    // Where the input goes as the stream is when asked; none once the stream has ended. Asked again
    // at delivery, so input held back lands where the stream is by then.
    std::function<std::optional<InputTarget>()> target{};
    // The stream waits for its display to come back.
    bool recovering = false;
    // Tells the stream's client where its pointer is; nothing once that client has gone or when it
    // doesn't want the cursor.
    std::function<void(const Pointer&)> echo{};
    InputSession session{};
};

}  // namespace Pravio
