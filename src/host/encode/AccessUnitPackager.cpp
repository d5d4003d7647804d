/*
 * Splits one picture's NAL units in a single pass into frame body and parameter sets, and settles
 * the key-frame mark only after the last unit.
 */
#include "host/encode/AccessUnitPackager.h"

namespace Pravio {
namespace {

bool isParameterSet(Codec codec, int type) {
    // H.264: SPS 7, PPS 8. HEVC: VPS 32, SPS 33, PPS 34.
    return codec == Codec::h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

bool isIDR(Codec codec, int type) {
    // H.264: 5. HEVC: IDR_W_RADL 19, IDR_N_LP 20.
    return codec == Codec::h264 ? type == 5 : (type == 19 || type == 20);
}

}  // namespace

EncoderBackend::Sample AccessUnitPackager::package(std::span<const Nal> nals) const {
    EncoderBackend::Sample sample;
    sample.width = width_;
    sample.height = height_;
    sample.nalLengthSize = 4;
    std::size_t total = 0;
    for (const Nal& nal : nals) {
        total += nal.unit.size();
    }
    sample.data.reserve(total);
    bool key = false;
    std::vector<Bytes> sets;
    for (const Nal& nal : nals) {
        // Four bytes or fewer hold no NAL unit behind the length prefix.
        if (nal.unit.size() <= 4) {
            continue;
        }
        if (isParameterSet(codec_, nal.type)) {
            sets.emplace_back(nal.unit.begin() + 4, nal.unit.end());
            continue;
        }
        key = key || isIDR(codec_, nal.type);
        sample.data.insert(sample.data.end(), nal.unit.begin(), nal.unit.end());
    }
    sample.notSync = !key;
    // Sets that come without an IDR picture are discarded and the field stays none; an IDR picture
    // without sets gets an empty list.
    if (key) {
        sample.parameterSets = std::move(sets);
    }
    return sample;
}

}  // namespace Pravio
