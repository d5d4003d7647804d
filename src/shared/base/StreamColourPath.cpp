#include "shared/base/StreamColourPath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__)
// The AVX2 code is compiled for AVX2 function by function and chosen at run time: the program itself
// is built for any x86-64.
#include <immintrin.h>
#define PRAVIO_STREAM_COLOURS_AVX2 1
#endif
#endif

namespace Pravio {
namespace {

// Fifteen fractional bits. Each luma row sums to one and each chroma row to nought, so greys stay
// grey and white stays white; the error of a coefficient is below a hundredth of a level over the
// whole range. Every path takes the same integer steps as the plain code, in whatever order suits
// its instructions, and so gives the same bytes.
constexpr int shift = 15;
constexpr int yb = 3736, yg = 19234, yr = 9798;     // 0.114, 0.587, 0.299
constexpr int ub = 16384, ug = -10855, ur = -5529;  // 0.5, -0.331264, -0.168736
constexpr int vb = -2664, vg = -13720, vr = 16384;  // -0.081312, -0.418688, 0.5
constexpr int crToR = 45941;                        // 1.402
constexpr int cbToG = -11277, crToG = -23401;       // -0.344136, -0.714136
constexpr int cbToB = 58065;                        // 1.772
constexpr int half = 1 << (shift - 1);
// Chroma comes from the sum of four pixels: two more bits, and the offset of 128.
constexpr int chromaShift = shift + 2;
constexpr int chromaBias = (128 << chromaShift) + (1 << (chromaShift - 1));

std::uint8_t byteOf(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

std::uint8_t lumaOf(const std::uint8_t* pixel) {
    return static_cast<std::uint8_t>((yb * pixel[0] + yg * pixel[1] + yr * pixel[2] + half) >> shift);
}

// Chroma of the 2×2 block whose top-left pixels are `top` and `bottom`; `pair` is false for a last
// column of one pixel, which then counts twice.
void chromaOf(const std::uint8_t* top, const std::uint8_t* bottom, bool pair, std::uint8_t* u,
              std::uint8_t* v) {
    const int next = pair ? 4 : 0;
    const int sb = top[0] + top[next] + bottom[0] + bottom[next];
    const int sg = top[1] + top[next + 1] + bottom[1] + bottom[next + 1];
    const int sr = top[2] + top[next + 2] + bottom[2] + bottom[next + 2];
    *u = byteOf((ub * sb + ug * sg + ur * sr + chromaBias) >> chromaShift);
    *v = byteOf((vb * sb + vg * sg + vr * sr + chromaBias) >> chromaShift);
}

// One pair of rows, as each path hands it over: a last row alone is its own bottom row, into a
// luma row that it writes twice.
struct RowsToI420 {
    const std::uint8_t *top, *bottom;
    std::uint8_t *yTop, *yBottom, *u, *v;
};

// Pixels [from, to) of a pair of rows; `from` is even.
void toI420Plain(const RowsToI420& rows, int from, int to) {
    for (int x = from; x < to; x += 2) {
        const bool pair = x + 1 < to;
        const std::uint8_t* a = rows.top + std::ptrdiff_t(x) * 4;
        const std::uint8_t* b = rows.bottom + std::ptrdiff_t(x) * 4;
        rows.yTop[x] = lumaOf(a);
        rows.yBottom[x] = lumaOf(b);
        if (pair) {
            rows.yTop[x + 1] = lumaOf(a + 4);
            rows.yBottom[x + 1] = lumaOf(b + 4);
        }
        chromaOf(a, b, pair, rows.u + x / 2, rows.v + x / 2);
    }
}

// A pair of rows the other way: a last row alone has no bottom row.
struct RowsToBGRA {
    const std::uint8_t *yTop, *yBottom, *u, *v;
    std::uint8_t *top, *bottom;
};

void pixelOf(int luma, int red, int green, int blue, std::uint8_t* pixel) {
    pixel[0] = byteOf(luma + blue);
    pixel[1] = byteOf(luma + green);
    pixel[2] = byteOf(luma + red);
    pixel[3] = 0xFF;
}

// Pixels [from, to) of a pair of rows; `from` is even. What a chroma sample adds to each channel is
// rounded once, and is the same for each of its pixels.
void toBGRAPlain(const RowsToBGRA& rows, int from, int to) {
    for (int x = from; x < to; x += 2) {
        const int cb = rows.u[x / 2] - 128, cr = rows.v[x / 2] - 128;
        const int red = (crToR * cr + half) >> shift;
        const int green = (cbToG * cb + crToG * cr + half) >> shift;
        const int blue = (cbToB * cb + half) >> shift;
        for (int column = x; column < std::min(x + 2, to); ++column) {
            pixelOf(rows.yTop[column], red, green, blue, rows.top + std::ptrdiff_t(column) * 4);
            if (rows.yBottom != nullptr) {
                pixelOf(rows.yBottom[column], red, green, blue, rows.bottom + std::ptrdiff_t(column) * 4);
            }
        }
    }
}

// A vector path's part of a pair of rows: it converts what it can and returns the column where the
// plain code goes on. Past its first whole block it ends with one more that reaches the last even
// column, over columns already done, so at most an odd last column is left to the plain code.
using VectorToI420 = int (*)(const RowsToI420& rows, int width);
using VectorToBGRA = int (*)(const RowsToBGRA& rows, int width);

int noVector(const RowsToI420&, int) {
    return 0;
}

int noVector(const RowsToBGRA&, int) {
    return 0;
}

// Where a block of `block` columns goes last, after whole blocks up to `x`; -1 for none.
int lastBlockAt(int x, int width, int block) {
    return width >= block && width - x >= 2 ? (width - block) & ~1 : -1;
}

template <VectorToI420 vectorPart>
void toI420(const std::uint8_t* bgra, int bgraStride, std::uint8_t* y, int yStride, std::uint8_t* u,
            int uStride, std::uint8_t* v, int vStride, int width, int height) {
    for (int row = 0; row < height; row += 2) {
        RowsToI420 rows;
        rows.top = bgra + std::ptrdiff_t(row) * bgraStride;
        // A last row of one counts twice, into a luma row that it writes twice.
        const bool pair = row + 1 < height;
        rows.bottom = pair ? rows.top + bgraStride : rows.top;
        rows.yTop = y + std::ptrdiff_t(row) * yStride;
        rows.yBottom = pair ? rows.yTop + yStride : rows.yTop;
        rows.u = u + std::ptrdiff_t(row / 2) * uStride;
        rows.v = v + std::ptrdiff_t(row / 2) * vStride;
        toI420Plain(rows, vectorPart(rows, width), width);
    }
}

template <VectorToBGRA vectorPart>
void toBGRA(const std::uint8_t* y, int yStride, const std::uint8_t* u, int uStride, const std::uint8_t* v,
            int vStride, std::uint8_t* bgra, int bgraStride, int width, int height) {
    for (int row = 0; row < height; row += 2) {
        const bool pair = row + 1 < height;
        RowsToBGRA rows;
        rows.yTop = y + std::ptrdiff_t(row) * yStride;
        rows.yBottom = pair ? rows.yTop + yStride : nullptr;
        rows.u = u + std::ptrdiff_t(row / 2) * uStride;
        rows.v = v + std::ptrdiff_t(row / 2) * vStride;
        rows.top = bgra + std::ptrdiff_t(row) * bgraStride;
        rows.bottom = pair ? rows.top + bgraStride : nullptr;
        toBGRAPlain(rows, vectorPart(rows, width), width);
    }
}

#if defined(__SSE2__)
// Two 16-bit coefficients for the pairs of a 32-bit lane: (blue, red) or (green, padding).
constexpr int pairOf(int low, int high) {
    return static_cast<int>((static_cast<unsigned>(high) << 16) | (static_cast<unsigned>(low) & 0xFFFFu));
}

// Luma of each 32-bit lane from its pixel's (blue, red) and (green, padding) pairs.
__m128i lumaOf4(__m128i br, __m128i ga) {
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(br, _mm_set1_epi32(pairOf(yb, yr))),
                                      _mm_madd_epi16(ga, _mm_set1_epi32(pairOf(yg, 0))));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(half)), shift);
}

// Cb, Cr, Cb, Cr of two 2×2 blocks, four pixels of each row. The sums of a block's pixels land in
// both its lanes, one weighted for Cb and the other for Cr.
__m128i chromaOf4(__m128i brTop, __m128i gaTop, __m128i brBottom, __m128i gaBottom) {
    __m128i br = _mm_add_epi16(brTop, brBottom), ga = _mm_add_epi16(gaTop, gaBottom);
    br = _mm_add_epi16(br, _mm_shuffle_epi32(br, _MM_SHUFFLE(2, 3, 0, 1)));
    ga = _mm_add_epi16(ga, _mm_shuffle_epi32(ga, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i weightsBR = _mm_setr_epi32(pairOf(ub, ur), pairOf(vb, vr), pairOf(ub, ur), pairOf(vb, vr));
    const __m128i weightsG = _mm_setr_epi32(pairOf(ug, 0), pairOf(vg, 0), pairOf(ug, 0), pairOf(vg, 0));
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(br, weightsBR), _mm_madd_epi16(ga, weightsG));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(chromaBias)), chromaShift);
}

// Sixteen columns of a pair of rows from `x`.
void blockToI420Sse2(const RowsToI420& rows, int x) {
    const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
    __m128i lumaTop[4], lumaBottom[4], chroma[4];
    for (int part = 0; part < 4; ++part) {
        const auto at = std::ptrdiff_t(x + part * 4) * 4;
        const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.top + at));
        const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.bottom + at));
        // Each pixel's (blue, red) and (green, padding) as 16-bit pairs.
        const __m128i brTop = _mm_and_si128(top, lowBytes), gaTop = _mm_srli_epi16(top, 8);
        const __m128i brBottom = _mm_and_si128(bottom, lowBytes), gaBottom = _mm_srli_epi16(bottom, 8);
        lumaTop[part] = lumaOf4(brTop, gaTop);
        lumaBottom[part] = lumaOf4(brBottom, gaBottom);
        chroma[part] = chromaOf4(brTop, gaTop, brBottom, gaBottom);
    }
    const auto bytes = [](const __m128i* lanes) {
        return _mm_packus_epi16(_mm_packs_epi32(lanes[0], lanes[1]), _mm_packs_epi32(lanes[2], lanes[3]));
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.yTop + x), bytes(lumaTop));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.yBottom + x), bytes(lumaBottom));
    // Cb, Cr byte pairs to eight Cb and then eight Cr.
    const __m128i pairs = bytes(chroma);
    const __m128i planes =
        _mm_packus_epi16(_mm_and_si128(pairs, _mm_set1_epi16(0xFF)), _mm_srli_epi16(pairs, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.u + x / 2), planes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm_unpackhi_epi64(planes, planes));
}

int toI420Sse2(const RowsToI420& rows, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        blockToI420Sse2(rows, x);
    }
    if (const int last = lastBlockAt(x, width, 16); last >= 0) {
        blockToI420Sse2(rows, last);
        x = last + 16;
    }
    return x;
}

// round(a × k / 65536), halves up, exactly, for a k that fits in 16 bits.
__m128i timesRounded(__m128i a, int k) {
    const __m128i weight = _mm_set1_epi16(static_cast<short>(k));
    return _mm_add_epi16(_mm_mulhi_epi16(a, weight), _mm_srli_epi16(_mm_mullo_epi16(a, weight), 15));
}

// Sixteen columns of the luma row `y` with the doubled terms of their eight chroma samples.
void rowToBGRASse2(const std::uint8_t* y, std::uint8_t* out, const __m128i (&red)[2],
                   const __m128i (&green)[2], const __m128i (&blue)[2]) {
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i low = _mm_unpacklo_epi8(luma, _mm_setzero_si128());
    const __m128i high = _mm_unpackhi_epi8(luma, _mm_setzero_si128());
    const auto channel = [&](const __m128i(&term)[2]) {
        return _mm_packus_epi16(_mm_add_epi16(low, term[0]), _mm_add_epi16(high, term[1]));
    };
    const __m128i r = channel(red), g = channel(green), b = channel(blue);
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i raLow = _mm_unpacklo_epi8(r, opaque), raHigh = _mm_unpackhi_epi8(r, opaque);
    auto* at = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(at, _mm_unpacklo_epi16(bgLow, raLow));
    _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(bgLow, raLow));
    _mm_storeu_si128(at + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
    _mm_storeu_si128(at + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
}

// Sixteen columns of a pair of rows from `x`.
void blockToBGRASse2(const RowsToBGRA& rows, int x) {
    const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128);
    const __m128i cb = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.u + x / 2)), zero), centre);
    const __m128i cr = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows.v + x / 2)), zero), centre);
    // 1.402 = 1 + 26346 / 65536 and 1.772 = 2 - 14942 / 65536, so that the product with the sample
    // stays in 16 bits and one rounding makes the term.
    const __m128i red = _mm_add_epi16(cr, timesRounded(cr, 2 * (crToR - 32768)));
    const __m128i blue = _mm_add_epi16(_mm_add_epi16(cb, cb), timesRounded(cb, 2 * (cbToB - 65536)));
    const auto greenOf = [](__m128i pairs) {
        const __m128i sum = _mm_madd_epi16(pairs, _mm_set1_epi32(pairOf(cbToG, crToG)));
        return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(half)), shift);
    };
    const __m128i green =
        _mm_packs_epi32(greenOf(_mm_unpacklo_epi16(cb, cr)), greenOf(_mm_unpackhi_epi16(cb, cr)));
    // Each term twice, once for each pixel of its sample.
    const __m128i redTwice[2] = {_mm_unpacklo_epi16(red, red), _mm_unpackhi_epi16(red, red)};
    const __m128i greenTwice[2] = {_mm_unpacklo_epi16(green, green), _mm_unpackhi_epi16(green, green)};
    const __m128i blueTwice[2] = {_mm_unpacklo_epi16(blue, blue), _mm_unpackhi_epi16(blue, blue)};
    rowToBGRASse2(rows.yTop + x, rows.top + std::ptrdiff_t(x) * 4, redTwice, greenTwice, blueTwice);
    if (rows.yBottom != nullptr) {
        rowToBGRASse2(rows.yBottom + x, rows.bottom + std::ptrdiff_t(x) * 4, redTwice, greenTwice, blueTwice);
    }
}

int toBGRASse2(const RowsToBGRA& rows, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        blockToBGRASse2(rows, x);
    }
    if (const int last = lastBlockAt(x, width, 16); last >= 0) {
        blockToBGRASse2(rows, last);
        x = last + 16;
    }
    return x;
}
#endif

#if defined(PRAVIO_STREAM_COLOURS_AVX2)
// The SSE2 steps on eight pixels at once, but for green (below). The packing instructions work
// within each half of a register, so results come out in a known shuffle that one permutation of
// 32-bit lanes undoes.
#define PRAVIO_AVX2 [[gnu::target("avx2")]]
#define PRAVIO_AVX2_INLINE [[gnu::target("avx2"), gnu::always_inline]] inline

// The conversion to I420 keeps up with memory only when the pixels are asked for well before they
// are needed: those of the same columns two pairs of rows further down, by the time the work gets
// there. A prefetch never faults, so the address may run past the picture. (Compiled for AVX2
// like its callers: GCC drops a prefetch inlined into them from plain code.)
PRAVIO_AVX2_INLINE void prefetchBelow(const std::uint8_t* pixels, std::ptrdiff_t stride) {
    const auto below = reinterpret_cast<std::uintptr_t>(pixels) + static_cast<std::uintptr_t>(4 * stride);
    _mm_prefetch(reinterpret_cast<const char*>(below), _MM_HINT_T0);
}

// Green comes apart from blue and red differently here: each 32-bit lane holds the green of both
// pixels of its pair of columns, (green 0, green 1) in lanes 0 and 1 alike. Luma weighs the one
// that is its own; chroma, after the two rows are added, weighs both, which sums the pair without
// a shuffle.
PRAVIO_AVX2_INLINE __m256i greenPairs(__m256i pixels) {
    constexpr char none = -1;
    const __m256i pick =
        _mm256_setr_epi8(1, none, 5, none, 1, none, 5, none, 9, none, 13, none, 9, none, 13, none, 1, none, 5,
                         none, 1, none, 5, none, 9, none, 13, none, 9, none, 13, none);
    return _mm256_shuffle_epi8(pixels, pick);
}

PRAVIO_AVX2_INLINE __m256i lumaOf8(__m256i br, __m256i greens) {
    const int even = pairOf(yg, 0), odd = pairOf(0, yg);
    const __m256i sum = _mm256_add_epi32(
        _mm256_madd_epi16(br, _mm256_set1_epi32(pairOf(yb, yr))),
        _mm256_madd_epi16(greens, _mm256_setr_epi32(even, odd, even, odd, even, odd, even, odd)));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(half)), shift);
}

// Cb, Cr, Cb, Cr, ... of four 2×2 blocks. The sums of a block's blue and red land in both its
// lanes, one weighted for Cb and the other for Cr.
PRAVIO_AVX2_INLINE __m256i chromaOf8(__m256i brTop, __m256i greensTop, __m256i brBottom,
                                     __m256i greensBottom) {
    __m256i br = _mm256_add_epi16(brTop, brBottom);
    br = _mm256_add_epi16(br, _mm256_shuffle_epi32(br, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256i greens = _mm256_add_epi16(greensTop, greensBottom);
    const int cbBR = pairOf(ub, ur), crBR = pairOf(vb, vr), cbG = pairOf(ug, ug), crG = pairOf(vg, vg);
    const __m256i weightsBR = _mm256_setr_epi32(cbBR, crBR, cbBR, crBR, cbBR, crBR, cbBR, crBR);
    const __m256i weightsG = _mm256_setr_epi32(cbG, crG, cbG, crG, cbG, crG, cbG, crG);
    const __m256i sum =
        _mm256_add_epi32(_mm256_madd_epi16(br, weightsBR), _mm256_madd_epi16(greens, weightsG));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(chromaBias)), chromaShift);
}

// Takes each 128-bit half's four 32-bit lanes in turn: (0, 4, 1, 5, 2, 6, 3, 7).
PRAVIO_AVX2 inline __m256i interleaveHalves(__m256i lanes) {
    return _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The inverse: every other 32-bit lane to the low half.
PRAVIO_AVX2 inline __m256i evenLanesLow(__m256i lanes) {
    return _mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// Thirty-two luma bytes in order from four parts' lanes, which come out of the packing four
// columns from each half of each part in turn.
PRAVIO_AVX2 inline __m256i lumaBytes(const __m256i (&lanes)[4]) {
    return interleaveHalves(
        _mm256_packus_epi16(_mm256_packs_epi32(lanes[0], lanes[1]), _mm256_packs_epi32(lanes[2], lanes[3])));
}

// Thirty-two columns of a pair of rows from `x`. Inlined into the loop, so that the constants stay
// in registers from block to block.
PRAVIO_AVX2_INLINE void blockToI420Avx2(const RowsToI420& rows, int x) {
    const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    __m256i lumaTop[4], lumaBottom[4], chroma[4];
    for (int part = 0; part < 4; ++part) {
        const auto at = std::ptrdiff_t(x + part * 8) * 4;
        if (part % 2 == 0) {
            // One cache line of each row; a last row alone is its own bottom row and prefetches nothing new.
            prefetchBelow(rows.top + at, rows.bottom - rows.top);
            prefetchBelow(rows.bottom + at, rows.bottom - rows.top);
        }
        const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.top + at));
        const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.bottom + at));
        const __m256i brTop = _mm256_and_si256(top, lowBytes), greensTop = greenPairs(top);
        const __m256i brBottom = _mm256_and_si256(bottom, lowBytes), greensBottom = greenPairs(bottom);
        lumaTop[part] = lumaOf8(brTop, greensTop);
        lumaBottom[part] = lumaOf8(brBottom, greensBottom);
        chroma[part] = chromaOf8(brTop, greensTop, brBottom, greensBottom);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.yTop + x), lumaBytes(lumaTop));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows.yBottom + x), lumaBytes(lumaBottom));
    // Blocks 0-3 and 8-11 in the low half, 4-7 and 12-15 in the high, as Cb, Cr pairs; then four Cb,
    // four Cb, four Cr, four Cr in each half.
    const __m256i low =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(chroma[0], chroma[1]), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i high =
        _mm256_permute4x64_epi64(_mm256_packs_epi32(chroma[2], chroma[3]), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6,
                                           8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m256i planes = interleaveHalves(_mm256_shuffle_epi8(_mm256_packus_epi16(low, high), split));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.u + x / 2), _mm256_castsi256_si128(planes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.v + x / 2), _mm256_extracti128_si256(planes, 1));
}

PRAVIO_AVX2 int toI420Avx2(const RowsToI420& rows, int width) {
    if (width < 32) {
        return toI420Sse2(rows, width);
    }
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        blockToI420Avx2(rows, x);
    }
    if (const int last = lastBlockAt(x, width, 32); last >= 0) {
        blockToI420Avx2(rows, last);
        x = last + 32;
    }
    return x;
}

// Thirty-two columns of the luma row `y`, whose groups of four the terms were laid out for.
PRAVIO_AVX2 inline void rowToBGRAAvx2(const std::uint8_t* y, std::uint8_t* out, const __m256i (&red)[2],
                                      const __m256i (&green)[2], const __m256i (&blue)[2]) {
    // Groups 0, 2, 4, 6 in the low half and 1, 3, 5, 7 in the high, so that the byte and word
    // interleaving below, which works within each half, leaves eight whole pixels in order in each
    // register.
    const __m256i luma = evenLanesLow(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)));
    const __m256i low = _mm256_unpacklo_epi8(luma, _mm256_setzero_si256());
    const __m256i high = _mm256_unpackhi_epi8(luma, _mm256_setzero_si256());
    const __m256i r = _mm256_packus_epi16(_mm256_add_epi16(low, red[0]), _mm256_add_epi16(high, red[1]));
    const __m256i g = _mm256_packus_epi16(_mm256_add_epi16(low, green[0]), _mm256_add_epi16(high, green[1]));
    const __m256i b = _mm256_packus_epi16(_mm256_add_epi16(low, blue[0]), _mm256_add_epi16(high, blue[1]));
    const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
    const __m256i raLow = _mm256_unpacklo_epi8(r, opaque), raHigh = _mm256_unpackhi_epi8(r, opaque);
    auto* at = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(at, _mm256_unpacklo_epi16(bgLow, raLow));
    _mm256_storeu_si256(at + 1, _mm256_unpackhi_epi16(bgLow, raLow));
    _mm256_storeu_si256(at + 2, _mm256_unpacklo_epi16(bgHigh, raHigh));
    _mm256_storeu_si256(at + 3, _mm256_unpackhi_epi16(bgHigh, raHigh));
}

// Sixteen chroma samples less 128 as words: those of luma groups 0, 2, 4, 6 in the low half and of
// 1, 3, 5, 7 in the high, to match the luma's order.
PRAVIO_AVX2 inline __m256i centredSamples(const std::uint8_t* samples) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
    return _mm256_sub_epi16(evenLanesLow(_mm256_cvtepu8_epi16(bytes)), _mm256_set1_epi16(128));
}

PRAVIO_AVX2 inline __m256i greenOf8(__m256i pairs) {
    const __m256i sum = _mm256_madd_epi16(pairs, _mm256_set1_epi32(pairOf(cbToG, crToG)));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(half)), shift);
}

// Thirty-two columns of a pair of rows from `x`.
PRAVIO_AVX2_INLINE void blockToBGRAAvx2(const RowsToBGRA& rows, int x) {
    const __m256i cb = centredSamples(rows.u + x / 2), cr = centredSamples(rows.v + x / 2);
    // 1.402 = 1 + 13173 / 32768 and 1.772 = 1 + 25297 / 32768, so that the product with the sample
    // stays in 16 bits and one rounding makes the term.
    const __m256i red = _mm256_add_epi16(cr, _mm256_mulhrs_epi16(cr, _mm256_set1_epi16(crToR - 32768)));
    const __m256i blue = _mm256_add_epi16(cb, _mm256_mulhrs_epi16(cb, _mm256_set1_epi16(cbToB - 32768)));
    const __m256i green =
        _mm256_packs_epi32(greenOf8(_mm256_unpacklo_epi16(cb, cr)), greenOf8(_mm256_unpackhi_epi16(cb, cr)));
    const __m256i redTwice[2] = {_mm256_unpacklo_epi16(red, red), _mm256_unpackhi_epi16(red, red)};
    const __m256i greenTwice[2] = {_mm256_unpacklo_epi16(green, green), _mm256_unpackhi_epi16(green, green)};
    const __m256i blueTwice[2] = {_mm256_unpacklo_epi16(blue, blue), _mm256_unpackhi_epi16(blue, blue)};
    rowToBGRAAvx2(rows.yTop + x, rows.top + std::ptrdiff_t(x) * 4, redTwice, greenTwice, blueTwice);
    if (rows.yBottom != nullptr) {
        rowToBGRAAvx2(rows.yBottom + x, rows.bottom + std::ptrdiff_t(x) * 4, redTwice, greenTwice, blueTwice);
    }
}

PRAVIO_AVX2 int toBGRAAvx2(const RowsToBGRA& rows, int width) {
    if (width < 32) {
        return toBGRASse2(rows, width);
    }
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        blockToBGRAAvx2(rows, x);
    }
    if (const int last = lastBlockAt(x, width, 32); last >= 0) {
        blockToBGRAAvx2(rows, last);
        x = last + 32;
    }
    return x;
}
#undef PRAVIO_AVX2
#undef PRAVIO_AVX2_INLINE
#endif

std::vector<StreamColourPath> pathsOfThisMachine() {
    std::vector<StreamColourPath> paths{{"plain", toI420<noVector>, toBGRA<noVector>}};
#if defined(__SSE2__)
    paths.push_back({"sse2", toI420<toI420Sse2>, toBGRA<toBGRASse2>});
#endif
#if defined(PRAVIO_STREAM_COLOURS_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        paths.push_back({"avx2", toI420<toI420Avx2>, toBGRA<toBGRAAvx2>});
    }
#endif
    return paths;
}

}  // namespace

std::span<const StreamColourPath> StreamColourPath::available() {
    // Never destroyed: a capture's worker may still convert while the process exits.
    static const auto* paths = new std::vector<StreamColourPath>(pathsOfThisMachine());
    return *paths;
}

}  // namespace Pravio
