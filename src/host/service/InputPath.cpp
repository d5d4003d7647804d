#include "host/service/InputPath.h"

#include "host/catalog/Catalog.h"
#include "host/control/DisplayWake.h"
#include "host/control/InputSink.h"
#include "host/service/ClientRecord.h"
#include "host/service/ClientSession.h"
#include "host/service/StreamOwner.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/SerialQueue.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {
namespace {

// A desktop without input still gets an injection, so letting go of held buttons is always safe.
class DiscardingInputSink final : public InputSink {
public:
    void post(const InputEvent&) override {}
};

std::shared_ptr<InputSink> sinkOf(const InputPath::Parts& parts) {
    return parts.sink ? parts.sink : std::make_shared<DiscardingInputSink>();
}

// A sink that makes the events itself may wait on its display (a changed keyboard mapping takes a
// moment to reach other clients): it gets a queue of its own, so the main queue never waits with it.
std::unique_ptr<Executor> injectionQueueOf(const InputPath::Parts& parts) {
    if (!parts.sink || parts.sink->takesWholeInputs()) {
        return nullptr;
    }
    return std::make_unique<SerialQueue>("pravio.input");
}

}  // namespace

InputPath::InputPath(StreamOwner& owner, Parts parts)
    : owner_(owner),
      parts_(std::move(parts)),
      sink_(sinkOf(parts_)),
      injection_(*sink_, parts_.platform.textFocus, injectionQueueOf(parts_)),
      raise_(injection_, *parts_.main, *parts_.worker, *parts_.catalog, parts_.platform.windows),
      echo_(parts_.cursorWatched || !parts_.platform.fixedCursor
                ? std::nullopt
                : std::optional<PointerEcho>(std::in_place, raise_)),
      // A sink that takes inputs whole acts on the host's own desktop, which needs no grant.
      grant_(afterGrant(),
             [sink = sink_, accessibility = parts_.accessibility] {
                 return sink->takesWholeInputs() || (accessibility && accessibility());
             }),
      wake_(grant_, parts_.displayWake) {}

InputStage& InputPath::afterGrant() {
    return echo_ ? static_cast<InputStage&>(*echo_) : raise_;
}

void InputPath::handleInput(const Input& input, const std::shared_ptr<StreamPipeline>& pipeline) {
    const std::weak_ptr<StreamPipeline> weak = pipeline;
    wake_.handle(StreamInput{.input = input,
                             .target = [weak]() -> std::optional<InputTarget> {
                                 const auto p = weak.lock();
                                 if (!p || p->ended()) {
                                     return std::nullopt;
                                 }
                                 const bool window = p->source().kind == "window";
                                 return InputTarget{.rect = p->rect(),
                                                    .window = window ? p->source().window : std::nullopt,
                                                    .stream = p->streamID()};
                             },
                             .recovering = pipeline->recovering(),
                             .echo =
                                 [weak, &owner = owner_](const Pointer& pointer) {
                                     const auto p = weak.lock();
                                     const auto session =
                                         p ? std::dynamic_pointer_cast<ClientSession>(p->session()) : nullptr;
                                     const auto* record = session ? owner.findRecord(*session) : nullptr;
                                     if (record && record->wantsCursor) {
                                         session->send(frame(MessageType::pointer, p->streamID(), false,
                                                             asBytes(encodeJSON(pointer))));
                                     }
                                 },
                             .session = pipeline->session()});
}

void InputPath::streamClosing(const StreamPipeline& pipeline) {
    // What the stream still had to type ends with it, whether its client closed it, said farewell
    // or went away.
    injection_.streamEnded(pipeline.session(), pipeline.streamID());
    injection_.releaseHeldButtons(pipeline.rect(), pipeline.session());
}

}  // namespace Pravio
