#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/messages/Area.h"
#include "shared/messages/Source.h"
#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// A client's request for a stream, sent under the new stream's number. The host fills the
// defaults of absent fields itself; this record keeps absent as absent.
struct OpenStream {
    Source source{};
    std::optional<Area> area{};
    std::optional<bool> fit{};
    std::optional<std::int64_t> fps{};
    std::optional<std::string> quality{};      // a Quality word
    std::optional<std::int64_t> bitrate{};     // ceiling in bits per second
    std::optional<std::int64_t> resolution{};  // pixels of the shorter side

    friend bool operator==(const OpenStream&, const OpenStream&) = default;
};

template <>
struct JSONFields<OpenStream> {
    static constexpr std::tuple fields{
        jsonField("area", &OpenStream::area),       jsonField("bitrate", &OpenStream::bitrate),
        jsonField("fit", &OpenStream::fit),         jsonField("fps", &OpenStream::fps),
        jsonField("quality", &OpenStream::quality), jsonField("resolution", &OpenStream::resolution),
        jsonField("source", &OpenStream::source)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio
