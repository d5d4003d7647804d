#pragma once

namespace Pravio {

// Whether the host's focused element takes text.
struct TextFocus {
    bool editing = false;

    friend bool operator==(const TextFocus&, const TextFocus&) = default;
};

}  // namespace Pravio
