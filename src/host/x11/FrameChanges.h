#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "host/x11/PixelRect.h"

namespace Pravio::X11 {

// Where the kept frame changed at each of its last few readings, so that a picture made from an
// earlier reading can be brought up to date by redoing only those places. Readings are numbered
// from 1; 0 stands for a picture that shows none of them.
class FrameChanges {
public:
    // The frame was read again; `changed` says where it differs from the reading before, in the
    // frame's coordinates, and none that it may differ anywhere.
    void add(std::optional<std::vector<PixelRect>> changed);
    std::uint64_t newest() const { return newest_; }
    // Where the frame changed after reading `shown`; none when that can't be told (the reading is
    // too old, or one since changed everywhere) or when the places add up to a whole redo anyway.
    std::optional<std::vector<PixelRect>> since(std::uint64_t shown, long frameArea) const;

private:
    struct Reading {
        std::uint64_t number = 0;
        std::optional<std::vector<PixelRect>> changed;
    };
    std::uint64_t newest_ = 0;
    std::deque<Reading> readings_;  // the newest last
};

}  // namespace Pravio::X11
