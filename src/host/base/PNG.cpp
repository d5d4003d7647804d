/*
 * Encodes pictures as 8-bit RGBA PNGs in memory with libspng. Both entry points first bring their
 * pixels to tightly packed, straight RGBA, one by undoing the premultiplication and swapping
 * channels, the other by dropping row padding where there is any. They then share one encoder
 * step, which yields nothing if any libspng call fails.
 */
#include "host/base/PNG.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace Pravio {
namespace {

struct SPNGFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// Expects exactly width × 4 bytes a row with no padding, since libspng is given one total length
// and no stride.
std::optional<Bytes> encodeTightRGBA(const std::uint8_t* rgba, int width, int height) {
    std::unique_ptr<spng_ctx, SPNGFree> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context || spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0) {
        return std::nullopt;
    }
    // The fields not set below stay zero, which in a PNG header means standard compression and
    // filtering and no interlacing.
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (spng_set_ihdr(context.get(), &header) != 0) {
        return std::nullopt;
    }
    const std::size_t size = static_cast<std::size_t>(width) * height * 4;
    if (spng_encode_image(context.get(), rgba, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
        return std::nullopt;
    }
    std::size_t pngSize = 0;
    int error = 0;
    // libspng hands this buffer over to the caller, so it needs its own free; releasing the
    // context does not cover it.
    std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(context.get(), &pngSize, &error),
                                                    &std::free);
    if (!png || error != 0) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(png.get());
    return Bytes(bytes, bytes + pngSize);
}

}  // namespace

std::optional<Bytes> pngData(const PixelBuffer& image) {
    if (!image || image.format() != PixelFormat::bgra) {
        return std::nullopt;
    }
    const int width = image.width();
    const int height = image.height();
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* out = rgba.data();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = image.plane(0) + static_cast<std::size_t>(y) * image.stride(0);
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            const unsigned alpha = in[3];
            // A fully transparent pixel has no colour to recover, and dividing by its alpha would
            // be a division by zero.
            if (alpha == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            // Rounded division back to straight colour; a channel above alpha (not valid
            // premultiplied data) saturates instead of wrapping.
            auto straight = [alpha](unsigned channel) {
                // Half of alpha is added to round to nearest: channel 100 at alpha 128 gives
                // (25500 + 64) / 128 = 199.
                const unsigned value = (channel * 255 + alpha / 2) / alpha;
                return static_cast<std::uint8_t>(value > 255 ? 255 : value);
            };
            out[0] = straight(in[2]);
            out[1] = straight(in[1]);
            out[2] = straight(in[0]);
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return encodeTightRGBA(rgba.data(), width, height);
}

std::optional<Bytes> pngDataFromRGBA(ByteView rgba, int width, int height, std::size_t stride) {
    // The sizes must be positive before the length check below, which subtracts one from the
    // height and multiplies unsigned values.
    if (width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 4) {
        return std::nullopt;
    }
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // The last row may come without its padding: 10 × 3 pixels at stride 64 need 64 × 2 + 40 = 168
    // bytes, not 192.
    if (rgba.size() < stride * (height - 1) + row) {
        return std::nullopt;
    }
    if (stride == row) {
        return encodeTightRGBA(rgba.data(), width, height);
    }
    // Padding would be encoded as pixels and shift each later row, so only the used part of each
    // row is copied.
    std::vector<std::uint8_t> tight(row * height);
    for (int y = 0; y < height; ++y) {
        std::copy_n(rgba.data() + stride * y, row, tight.data() + row * y);
    }
    return encodeTightRGBA(tight.data(), width, height);
}

}  // namespace Pravio
