#pragma once

#include "host/service/StreamInput.h"

namespace Pravio {

// A stage of the input path: it takes each input and acts on it, or hands it on. Main queue only.
class InputStage {
public:
    virtual ~InputStage() = default;
    virtual void handle(const StreamInput& input) = 0;
};

// A stage with one job in front of the next; what it hands on reaches `next`, which outlives it.
class InputFilter : public InputStage {
public:
    explicit InputFilter(InputStage& next) : next_(next) {}

protected:
    void forward(const StreamInput& input) { next_.handle(input); }

private:
    InputStage& next_;
};

}  // namespace Pravio
