#include "host/x11/FourFifthsColumns.h"

#include <libyuv/cpu_id.h>
#include <tmmintrin.h>

namespace Pravio::X11 {
namespace {

constexpr int fourFifthsStep = 5 << 14;  // 1.25 in 16.16

// One sample as the library's kernel makes it: 7 bits of the fraction, rounded.
std::uint8_t blended(const std::uint8_t* from, int x) {
    const int at = x >> 16;
    const int fraction = (x >> 9) & 0x7F;
    return static_cast<std::uint8_t>((from[at] * (128 - fraction) + from[at + 1] * fraction + 64) >> 7);
}

// Eight samples from the ten source columns at `from`, the first at an eighth past it. At these
// fractions the library's (a × (128 − f) + b × f + 64) >> 7 is (a × (8 − w) + b × w + 4) >> 3 with
// w = f / 16, exactly. Reads 16 bytes.
__attribute__((target("ssse3"))) __m128i eight(const std::uint8_t* from) {
    const __m128i pairs = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9);
    const __m128i weights = _mm_setr_epi8(7, 1, 5, 3, 3, 5, 1, 7, 7, 1, 5, 3, 3, 5, 1, 7);
    const __m128i sums = _mm_maddubs_epi16(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), pairs), weights);
    return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(4)), 3);
}

// Sixteen samples from the twenty source columns at `from`; reads 26 bytes.
__attribute__((target("ssse3"))) void sixteen(std::uint8_t* into, const std::uint8_t* from) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(into), _mm_packus_epi16(eight(from), eight(from + 10)));
}

}  // namespace

bool hasFourFifthsColumns() {
    return libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) != 0;
}

void filterFourFifthsColumns(std::uint8_t* into, const std::uint8_t* from, int width, int x, int dx) {
    int done = 0;
    if (dx == fourFifthsStep && (x & 0x3FFF) == 0x2000) {
        // Up to the first sample at an eighth past a source column, one at a time.
        for (; done < width && ((x >> 14) & 3) != 0; ++done, x += dx) {
            into[done] = blended(from, x);
        }
        // A block reads no further than the fifth sample after it does, so a row is never read past
        // what the library's own filter reads of it.
        for (; done + 21 <= width; done += 16, x += 16 * dx) {
            sixteen(into + done, from + (x >> 16));
        }
    }
    for (; done < width; ++done, x += dx) {
        into[done] = blended(from, x);
    }
}

}  // namespace Pravio::X11
