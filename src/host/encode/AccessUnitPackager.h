#pragma once

#include <span>

#include "host/encode/EncoderBackend.h"

namespace Pravio {

// Sorts the NAL units of one encoded picture, each given with its 4-byte length prefix: parameter
// sets go to the sample's list (prefix dropped, NAL header kept), everything else stays in the
// frame body. The sample is a key frame exactly when it holds an IDR picture, since a browser's
// decoder refuses a frame marked key that is not one.
class AccessUnitPackager {
public:
    struct Nal {
        int type;       // the codec's NAL unit type
        ByteView unit;  // 4-byte big-endian length, then the NAL unit
    };

    AccessUnitPackager(Codec codec, int width, int height) : codec_(codec), width_(width), height_(height) {}

    EncoderBackend::Sample package(std::span<const Nal> nals) const;

private:
    Codec codec_;
    int width_;
    int height_;
};

}  // namespace Pravio
