/*
 * Maps codecs to and from their JSON names and wire bytes; unknown input gives none, never a
 * default codec.
 */
#include "shared/wire/Codec.h"

namespace Pravio {

std::optional<Codec> codecFromName(std::string_view name) {
    if (name == "hevc") {
        return Codec::hevc;
    }
    if (name == "h264") {
        return Codec::h264;
    }
    return std::nullopt;
}

std::optional<Codec> codecFromWireValue(std::uint8_t value) {
    switch (value) {
        case 1:
            return Codec::hevc;
        case 2:
            return Codec::h264;
        default:
            return std::nullopt;
    }
}

std::string_view codecName(Codec codec) {
    // A codec added to the enum would be named h264 until handled here.
    return codec == Codec::hevc ? "hevc" : "h264";
}

}  // namespace Pravio
