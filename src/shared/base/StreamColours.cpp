#include "shared/base/StreamColours.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Pravio {
namespace {

// Fifteen fractional bits. Each luma row sums to one and each chroma row to nought, so greys stay
// grey and white stays white; the error of a coefficient is below a hundredth of a level over the
// whole range. The same integer steps run in the vector and the plain code, which agree exactly.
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

// Pixels [from, to) of a pair of rows; `from` is even.
void rowPairPlain(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* yTop,
                  std::uint8_t* yBottom, std::uint8_t* u, std::uint8_t* v, int from, int to) {
    for (int x = from; x < to; x += 2) {
        const bool pair = x + 1 < to;
        const std::uint8_t* a = top + std::ptrdiff_t(x) * 4;
        const std::uint8_t* b = bottom + std::ptrdiff_t(x) * 4;
        yTop[x] = lumaOf(a);
        yBottom[x] = lumaOf(b);
        if (pair) {
            yTop[x + 1] = lumaOf(a + 4);
            yBottom[x + 1] = lumaOf(b + 4);
        }
        chromaOf(a, b, pair, u + x / 2, v + x / 2);
    }
}

#if defined(__SSE2__)
// Two 16-bit coefficients for the pairs of a 32-bit lane: (blue, red) or (green, padding).
__m128i pairOf(int low, int high) {
    return _mm_set1_epi32(
        static_cast<int>((static_cast<unsigned>(high) << 16) | (static_cast<unsigned>(low) & 0xFFFFu)));
}

struct Weights {
    __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
    __m128i lumaBR = pairOf(yb, yr), lumaG = pairOf(yg, 0);
    __m128i cbBR = pairOf(ub, ur), cbG = pairOf(ug, 0);
    __m128i crBR = pairOf(vb, vr), crG = pairOf(vg, 0);
    __m128i lumaHalf = _mm_set1_epi32(half), bias = _mm_set1_epi32(chromaBias);
};

// Each pixel's (blue, red) and (green, padding) as 16-bit pairs.
void split(const Weights& w, __m128i pixels, __m128i& br, __m128i& ga) {
    br = _mm_and_si128(pixels, w.lowBytes);
    ga = _mm_and_si128(_mm_srli_epi32(pixels, 8), w.lowBytes);
}

__m128i lumaOf4(const Weights& w, __m128i br, __m128i ga) {
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(br, w.lumaBR), _mm_madd_epi16(ga, w.lumaG));
    return _mm_srai_epi32(_mm_add_epi32(sum, w.lumaHalf), shift);
}

// Cb and Cr of two 2×2 blocks (four pixels of each row), in lanes 0 and 1.
void chromaOf4(const Weights& w, __m128i brTop, __m128i gaTop, __m128i brBottom, __m128i gaBottom,
               __m128i& cb, __m128i& cr) {
    __m128i br = _mm_add_epi16(brTop, brBottom);
    __m128i ga = _mm_add_epi16(gaTop, gaBottom);
    // Lanes 0 and 2 now hold the sums of pixels 0 and 1, and 2 and 3.
    br = _mm_add_epi16(br, _mm_srli_epi64(br, 32));
    ga = _mm_add_epi16(ga, _mm_srli_epi64(ga, 32));
    const auto convert = [&](__m128i weightsBR, __m128i weightsG) {
        const __m128i sum = _mm_add_epi32(_mm_madd_epi16(br, weightsBR), _mm_madd_epi16(ga, weightsG));
        return _mm_shuffle_epi32(_mm_srai_epi32(_mm_add_epi32(sum, w.bias), chromaShift),
                                 _MM_SHUFFLE(3, 1, 2, 0));
    };
    cb = convert(w.cbBR, w.cbG);
    cr = convert(w.crBR, w.crG);
}

// Sixteen pixels of a pair of rows at a time; returns where the plain code goes on.
int rowPairVector(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* yTop,
                  std::uint8_t* yBottom, std::uint8_t* u, std::uint8_t* v, int width) {
    const Weights w;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i lumaTop[4], lumaBottom[4], cb[4], cr[4];
        for (int part = 0; part < 4; ++part) {
            const auto at = std::ptrdiff_t(x + part * 4) * 4;
            __m128i brTop, gaTop, brBottom, gaBottom;
            split(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + at)), brTop, gaTop);
            split(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + at)), brBottom, gaBottom);
            lumaTop[part] = lumaOf4(w, brTop, gaTop);
            lumaBottom[part] = lumaOf4(w, brBottom, gaBottom);
            chromaOf4(w, brTop, gaTop, brBottom, gaBottom, cb[part], cr[part]);
        }
        const auto bytes16 = [](const __m128i* lanes) {
            return _mm_packus_epi16(_mm_packs_epi32(lanes[0], lanes[1]), _mm_packs_epi32(lanes[2], lanes[3]));
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yTop + x), bytes16(lumaTop));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yBottom + x), bytes16(lumaBottom));
        const auto bytes8 = [](const __m128i* lanes) {
            const __m128i first = _mm_unpacklo_epi64(lanes[0], lanes[1]);
            const __m128i second = _mm_unpacklo_epi64(lanes[2], lanes[3]);
            const __m128i words = _mm_packs_epi32(first, second);
            return _mm_packus_epi16(words, words);
        };
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x / 2), bytes8(cb));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x / 2), bytes8(cr));
    }
    return x;
}
#endif

// What each chroma sample adds to the luma of its pixels, per channel.
struct ChromaTerms {
    std::vector<std::int16_t> red, green, blue;
    void fill(const std::uint8_t* u, const std::uint8_t* v, int samples);
};

void ChromaTerms::fill(const std::uint8_t* u, const std::uint8_t* v, int samples) {
    // Room for the vector code's whole loads past the last sample.
    const auto size = static_cast<std::size_t>(samples) + 8;
    red.resize(size);
    green.resize(size);
    blue.resize(size);
    int c = 0;
#if defined(__SSE2__)
    // Each product whole in 32 bits: a coefficient beyond 16 bits is split over a lane's two halves.
    const __m128i zero = _mm_setzero_si128(), centre = _mm_set1_epi16(128);
    const __m128i toRed = pairOf(crToR / 2, crToR - crToR / 2), toBlue = pairOf(cbToB / 2, cbToB - cbToB / 2);
    const __m128i toGreen = pairOf(cbToG, crToG), rounding = _mm_set1_epi32(half);
    const auto term = [&](__m128i pairs, __m128i weights) {
        return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), rounding), shift);
    };
    for (; c + 8 <= samples; c += 8) {
        const __m128i cb = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + c)), zero), centre);
        const __m128i cr = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + c)), zero), centre);
        const auto store = [&](std::vector<std::int16_t>& into, __m128i low, __m128i high) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(into.data() + c), _mm_packs_epi32(low, high));
        };
        store(red, term(_mm_unpacklo_epi16(cr, cr), toRed), term(_mm_unpackhi_epi16(cr, cr), toRed));
        store(green, term(_mm_unpacklo_epi16(cb, cr), toGreen), term(_mm_unpackhi_epi16(cb, cr), toGreen));
        store(blue, term(_mm_unpacklo_epi16(cb, cb), toBlue), term(_mm_unpackhi_epi16(cb, cb), toBlue));
    }
#endif
    for (; c < samples; ++c) {
        const int cb = u[c] - 128, cr = v[c] - 128;
        red[c] = static_cast<std::int16_t>((crToR * cr + half) >> shift);
        green[c] = static_cast<std::int16_t>((cbToG * cb + crToG * cr + half) >> shift);
        blue[c] = static_cast<std::int16_t>((cbToB * cb + half) >> shift);
    }
}

void rowPlain(const std::uint8_t* y, const ChromaTerms& terms, std::uint8_t* out, int from, int to) {
    for (int x = from; x < to; ++x) {
        const int luma = y[x];
        const auto c = static_cast<std::size_t>(x / 2);
        std::uint8_t* pixel = out + std::ptrdiff_t(x) * 4;
        pixel[0] = byteOf(luma + terms.blue[c]);
        pixel[1] = byteOf(luma + terms.green[c]);
        pixel[2] = byteOf(luma + terms.red[c]);
        pixel[3] = 0xFF;
    }
}

#if defined(__SSE2__)
int rowVector(const std::uint8_t* y, const ChromaTerms& terms, std::uint8_t* out, int width) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i low = _mm_unpacklo_epi8(luma, zero);
        const __m128i high = _mm_unpackhi_epi8(luma, zero);
        // Eight samples, each added to its two pixels, saturated to bytes.
        const auto channel = [&](const std::vector<std::int16_t>& term) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(term.data() + x / 2));
            return _mm_packus_epi16(_mm_add_epi16(low, _mm_unpacklo_epi16(samples, samples)),
                                    _mm_add_epi16(high, _mm_unpackhi_epi16(samples, samples)));
        };
        const __m128i red = channel(terms.red), green = channel(terms.green), blue = channel(terms.blue);
        const __m128i bgLow = _mm_unpacklo_epi8(blue, green), bgHigh = _mm_unpackhi_epi8(blue, green);
        const __m128i raLow = _mm_unpacklo_epi8(red, opaque), raHigh = _mm_unpackhi_epi8(red, opaque);
        auto* at = reinterpret_cast<__m128i*>(out + std::ptrdiff_t(x) * 4);
        _mm_storeu_si128(at, _mm_unpacklo_epi16(bgLow, raLow));
        _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(bgLow, raLow));
        _mm_storeu_si128(at + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
        _mm_storeu_si128(at + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
    }
    return x;
}
#endif

}  // namespace

void StreamColours::toI420(const std::uint8_t* bgra, int bgraStride, std::uint8_t* y, int yStride,
                           std::uint8_t* u, int uStride, std::uint8_t* v, int vStride, int width,
                           int height) {
    for (int row = 0; row < height; row += 2) {
        const std::uint8_t* top = bgra + std::ptrdiff_t(row) * bgraStride;
        // A last row of one counts twice, into a luma row that it writes twice.
        const bool pair = row + 1 < height;
        const std::uint8_t* bottom = pair ? top + bgraStride : top;
        std::uint8_t* yTop = y + std::ptrdiff_t(row) * yStride;
        std::uint8_t* yBottom = pair ? yTop + yStride : yTop;
        std::uint8_t* uRow = u + std::ptrdiff_t(row / 2) * uStride;
        std::uint8_t* vRow = v + std::ptrdiff_t(row / 2) * vStride;
        int x = 0;
#if defined(__SSE2__)
        x = rowPairVector(top, bottom, yTop, yBottom, uRow, vRow, width);
#endif
        rowPairPlain(top, bottom, yTop, yBottom, uRow, vRow, x, width);
    }
}

void StreamColours::toBGRA(const std::uint8_t* y, int yStride, const std::uint8_t* u, int uStride,
                           const std::uint8_t* v, int vStride, std::uint8_t* bgra, int bgraStride, int width,
                           int height) {
    // Per thread: the viewer converts bands of one picture at once.
    thread_local ChromaTerms terms;
    for (int row = 0; row < height; ++row) {
        if (row % 2 == 0) {
            terms.fill(u + std::ptrdiff_t(row / 2) * uStride, v + std::ptrdiff_t(row / 2) * vStride,
                       (width + 1) / 2);
        }
        const std::uint8_t* luma = y + std::ptrdiff_t(row) * yStride;
        std::uint8_t* out = bgra + std::ptrdiff_t(row) * bgraStride;
        int x = 0;
#if defined(__SSE2__)
        x = rowVector(luma, terms, out, width);
#endif
        rowPlain(luma, terms, out, x, width);
    }
}

std::array<std::uint8_t, 3> StreamColours::ycbcrOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::uint8_t pixel[4] = {b, g, r, 0xFF};
    std::array<std::uint8_t, 3> result{lumaOf(pixel), 0, 0};
    chromaOf(pixel, pixel, false, &result[1], &result[2]);
    return result;
}

std::array<std::uint8_t, 3> StreamColours::rgbOf(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    ChromaTerms terms;
    terms.fill(&cb, &cr, 1);
    std::uint8_t pixel[4];
    rowPlain(&y, terms, pixel, 0, 1);
    return {pixel[2], pixel[1], pixel[0]};
}

}  // namespace Pravio
