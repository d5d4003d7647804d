#pragma once

#include "host/service/InputFilter.h"

namespace Pravio {

// Where no cursor is watched, the client's own pointer is where its input put it: each input with
// a position is echoed to its client as the pointer. Hands on every input.
class PointerEcho final : public InputFilter {
public:
    explicit PointerEcho(InputStage& next) : InputFilter(next) {}

    void handle(const StreamInput& input) override;
};

}  // namespace Pravio
