#pragma once

#include <functional>

#include "host/service/StreamInput.h"

namespace Pravio {

// A stage of the input path: it takes each input and acts on it, or hands it on. Main queue only.
class InputStage {
public:
    virtual ~InputStage() = default;
    virtual void handle(const StreamInput& input) = 0;
    // Runs `task` once every input of `session` this stage was handed so far has taken effect. A
    // stage that acts as it is handed an input runs it at once; one that acts on a queue of its own
    // runs it there, in the session's turn.
    virtual void afterHandled(const InputSession& /*session*/, std::function<void()> task) { task(); }
};

// A stage with one job in front of the next; what it hands on reaches `next`, which outlives it.
class InputFilter : public InputStage {
public:
    explicit InputFilter(InputStage& next) : next_(next) {}

protected:
    void forward(const StreamInput& input) { next_.handle(input); }
    void afterForwarded(const InputSession& session, std::function<void()> task) {
        next_.afterHandled(session, std::move(task));
    }

private:
    InputStage& next_;
};

}  // namespace Pravio
