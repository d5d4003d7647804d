#pragma once

#include <cstdint>

namespace Pravio::X11 {

// The library's bilinear filter across one row (libyuv's ScaleFilterCols_SSSE3, same arguments:
// `width` output samples from `from`, the first at 16.16 position `x`, then every `dx`), sample for
// sample, for the step of a scale to four fifths (dx = 1.25): there every five source columns give
// four output columns at fixed eighths (1/8, 3/8, 5/8 and 7/8 past the first four), which a fixed
// shuffle and multiply make sixteen at a time instead of one at a time. 80 % is the size of a
// viewer's first window, so a whole screen passes here with every picture in motion. Another step
// is filtered one sample at a time. Needs SSSE3 (hasFourFifthsColumns()).
void filterFourFifthsColumns(std::uint8_t* into, const std::uint8_t* from, int width, int x, int dx);
bool hasFourFifthsColumns();

}  // namespace Pravio::X11
