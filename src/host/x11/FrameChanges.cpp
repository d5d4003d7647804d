#include "host/x11/FrameChanges.h"

#include <algorithm>

namespace Pravio::X11 {
namespace {

// Readings remembered: a picture held longer than this is redone whole.
constexpr std::size_t readingsKept = 8;
// Past this many places, or three quarters of the frame, one pass over all of it costs less than
// the pieces.
constexpr std::size_t placesLimit = 64;
constexpr long areaNumerator = 3;
constexpr long areaDenominator = 4;

}  // namespace

void FrameChanges::add(std::optional<std::vector<PixelRect>> changed) {
    readings_.push_back({++newest_, std::move(changed)});
    if (readings_.size() > readingsKept) {
        readings_.pop_front();
    }
}

std::optional<std::vector<PixelRect>> FrameChanges::since(std::uint64_t shown, long frameArea) const {
    if (shown == 0 || readings_.empty() || shown + 1 < readings_.front().number || shown > newest_) {
        return std::nullopt;
    }
    std::vector<PixelRect> places;
    long area = 0;
    for (const Reading& reading : readings_) {
        if (reading.number <= shown) {
            continue;
        }
        if (!reading.changed) {
            return std::nullopt;
        }
        for (const PixelRect& rect : *reading.changed) {
            // A place repainted at every reading counts once.
            if (std::find(places.begin(), places.end(), rect) == places.end()) {
                places.push_back(rect);
                area += rect.area();
            }
        }
        if (places.size() > placesLimit || area * areaDenominator > frameArea * areaNumerator) {
            return std::nullopt;
        }
    }
    return places;
}

}  // namespace Pravio::X11
