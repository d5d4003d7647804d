#pragma once

#include <chrono>
#include <cstdint>

namespace Pravio::StageLog {

// Where a picture's time goes on its way from the host's screen to the viewer's, for the
// glass-to-glass benchmark. When the environment names a file in PRAVIO_STAGE_LOG, every passage
// through a stage appends one line "<stage> <start ns> <end ns> <tag>" to it; the times are on the
// monotonic clock, which every process of the machine shares, so a benchmark can line up the host's,
// the viewer's and its own moments. `tag` lets it follow one frame across processes (the frame's
// size in bytes where there is one). Without the variable a record costs one test of a flag.
//
// Any thread. Each line is one write to a file opened for appending, so lines never interleave.
using Clock = std::chrono::steady_clock;

bool enabled();
void record(const char* stage, Clock::time_point start, Clock::time_point end, std::uint64_t tag = 0);

}  // namespace Pravio::StageLog
