#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// A host this device paired with; later connections pin its key.
struct SavedHost {
    std::string hostID;       // 16 characters, of the host's key
    std::string name;         // as its welcome or pairing outcome gave it
    std::string fingerprint;  // the host key's 32-byte fingerprint in Base64URL
    std::optional<std::string> platform;

    friend bool operator==(const SavedHost&, const SavedHost&) = default;
};

template <>
struct JSONFields<SavedHost> {
    static constexpr std::tuple fields{
        jsonField("fingerprint", &SavedHost::fingerprint), jsonField("hostID", &SavedHost::hostID),
        jsonField("name", &SavedHost::name), jsonField("platform", &SavedHost::platform)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
