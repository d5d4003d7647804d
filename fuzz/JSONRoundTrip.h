#pragma once

#include <cstdlib>
#include <string_view>

#include "shared/base/UTF8.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {

// Reads the body as each record; whatever is read must write valid UTF-8 that reads back equal.
template <class... Records>
void decodeAsEach(std::string_view body) {
    (
        [body] {
            const auto record = decodeJSON<Records>(body);
            if (!record) {
                return;
            }
            const std::string written = encodeJSON(*record);
            if (!isValidUTF8(written) || decodeJSON<Records>(written) != record) {
                std::abort();
            }
        }(),
        ...);
}

}  // namespace Pravio
