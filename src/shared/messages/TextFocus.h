#pragma once

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// Whether the host's focused element takes text.
struct TextFocus {
    bool editing = false;

    friend bool operator==(const TextFocus&, const TextFocus&) = default;
};

template <>
struct JSONFields<TextFocus> {
    static constexpr std::tuple fields{jsonField("editing", &TextFocus::editing)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
