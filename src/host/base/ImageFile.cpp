/*
 * Decodes a whole image file in memory and converts it to premultiplied BGRA. The bytes go through
 * a gdk-pixbuf loader, which must be closed before its picture is taken; the pixels are then
 * copied row by row into a fresh PixelBuffer. The result carries either the image or a failure,
 * not both.
 */
#include "host/base/ImageFile.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "host/base/CairoHandles.h"
#include "host/base/GLibHandles.h"
#include "shared/base/FileIO.h"

namespace Pravio {

ImageFile::Result ImageFile::read(const std::filesystem::path& path) {
    // Read through a non-blocking open of a regular file, so a FIFO or device never stalls us.
    const auto content = readRegularFile(path, maxFileSize);
    if (!content) {
        return {std::nullopt, Failure::unreadable};
    }
    GObjectRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* decodeError = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader.get(), content->data(), content->size(), &decodeError);
    if (decodeError) {
        g_error_free(decodeError);
        // GLib wants the error pointer null on entry, so it is cleared before close reuses it.
        decodeError = nullptr;
    }
    // Close tells the decoder that no more bytes come, so a truncated file may fail only here,
    // after a write that succeeded.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &decodeError);
    if (decodeError) {
        g_error_free(decodeError);
    }
    GdkPixbuf* loaded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    // The loader owns its picture; keep our own reference past the loader.
    GObjectRef<GdkPixbuf> pixbuf(loaded ? GDK_PIXBUF(g_object_ref(loaded)) : nullptr);
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) {
        return {std::nullopt, Failure::noImage};
    }
    const int width = gdk_pixbuf_get_width(pixbuf.get());
    const int height = gdk_pixbuf_get_height(pixbuf.get());
    const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    const bool hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf.get());
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    // The loop below reads three bytes a pixel, or four with alpha, so fewer channels would make
    // it read past the pixel.
    if (width <= 0 || height <= 0 || channels < (hasAlpha ? 4 : 3)) {
        return {std::nullopt, Failure::noImage};
    }
    PixelBuffer image;
    try {
        image = PixelBuffer::make(PixelFormat::bgra, width, height);
    } catch (const std::exception&) {
        return {std::nullopt, Failure::noImage};  // too big to hold twice
    }
    for (int y = 0; y < height; ++y) {
        // Both pictures may pad their rows, each by its own stride, so row starts are computed
        // rather than carried over from the previous row.
        const guchar* in = pixels + static_cast<std::size_t>(y) * rowstride;
        std::uint8_t* out = image.plane(0) + static_cast<std::size_t>(y) * image.stride(0);
        for (int x = 0; x < width; ++x, in += channels, out += 4) {
            const unsigned alpha = hasAlpha ? in[3] : 255;
            // Adding 127 rounds to nearest: channel 200 at alpha 128 gives (25600 + 127) / 255 =
            // 100. At alpha 255 the channel comes out unchanged.
            auto premultiplied = [alpha](unsigned channel) {
                return static_cast<std::uint8_t>((channel * alpha + 127) / 255);
            };
            out[0] = premultiplied(in[2]);
            out[1] = premultiplied(in[1]);
            out[2] = premultiplied(in[0]);
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    return {std::move(image), std::nullopt};
}

}  // namespace Pravio
