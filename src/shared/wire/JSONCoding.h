#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/base/Bytes.h"

namespace Pravio {

// The body coding of every JSON message: one compact UTF-8 object, keys in ascending order, absent
// optional fields left out. Never fails: a record that cannot be written (a number that is not
// finite) becomes "{}", which every reader of a record with a required field refuses.
// Defined for every message record and for each record that has a field table (JSONRecord.h).
template <class Record>
std::string encodeJSON(const Record& record);

// None when the body is not one JSON object in UTF-8, or a required field is missing or null, or a
// field has the wrong type (a fraction or an out-of-range number in an integer field included).
// Unknown keys are ignored; a null optional field reads as absent. Never throws.
template <class Record>
std::optional<Record> decodeJSON(std::string_view body);

template <class Record>
std::optional<Record> decodeJSON(ByteView body) {
    return decodeJSON<Record>(asText(body));
}

}  // namespace Pravio
