/*
 * Looks for a finished picture of the wanted format and size and, failing that, makes one in a
 * matching pool's buffer or in fresh memory and remembers it for later calls. The search, the
 * scaling and the storing happen under one lock.
 */
#include "host/x11/ScaledPictures.h"

#include <algorithm>

namespace Pravio::X11 {

ScaledPictures::ScaledPictures(std::vector<std::shared_ptr<PixelBufferPool>> pools,
                               std::vector<PixelBuffer> made)
    : pools_(std::move(pools)), made_(std::move(made)) {}

PixelBuffer ScaledPictures::take(PixelFormat format, int width, int height,
                                 const std::function<void(PixelBuffer&)>& scale) {
    const auto matches = [&](const auto& item) {
        return item->format() == format && item->width() == width && item->height() == height;
    };
    std::lock_guard lock(mutex_);
    auto found = std::find_if(made_.begin(), made_.end(),
                              [&](const PixelBuffer& picture) { return matches(&picture); });
    if (found == made_.end()) {
        const auto pool =
            std::find_if(pools_.begin(), pools_.end(), [&](const auto& item) { return matches(item); });
        PixelBuffer picture =
            pool != pools_.end() ? (*pool)->acquireForOverwrite() : PixelBuffer::make(format, width, height);
        scale(picture);
        // Stored only after scale returns, so a scale that throws leaves no half-filled entry.
        // Inserting can move the vector's storage, hence the new iterator.
        found = made_.insert(made_.end(), std::move(picture));
    }
    return found->separateHolder();
}

}  // namespace Pravio::X11
