/*
 * Keeps two lists of rectangles that are cut against each other: a new exposure loses what was
 * already drawn before it is stored, and new drawing is cut out of what is stored. Both go through
 * subtract, so an exposure and the drawing that answers it cancel in either order, as long as the
 * painted list is not emptied between them.
 */
#include "host/x11/PendingPaint.h"

#include <algorithm>

namespace Pravio::X11 {
namespace {

constexpr std::size_t paintedKept = 64;

// `from` without `cut`: at most four rectangles.
void subtract(PixelRect from, PixelRect cut, std::vector<PixelRect>& into) {
    const PixelRect common = from.intersected(cut);
    if (common.empty()) {
        into.push_back(from);
        return;
    }
    const int right = from.x + from.width, bottom = from.y + from.height;
    const int commonRight = common.x + common.width, commonBottom = common.y + common.height;
    // Above and below span the full width, left and right only the common rows, so the pieces
    // never overlap. Cutting {2, 3, 4, 5} from {0, 0, 10, 10} leaves {0, 0, 10, 3}, {0, 8, 10, 2},
    // {0, 3, 2, 5} and {6, 3, 4, 5}.
    const PixelRect pieces[] = {
        {from.x, from.y, from.width, common.y - from.y},              // above
        {from.x, commonBottom, from.width, bottom - commonBottom},    // below
        {from.x, common.y, common.x - from.x, common.height},         // left
        {commonRight, common.y, right - commonRight, common.height},  // right
    };
    for (const PixelRect& piece : pieces) {
        if (!piece.empty()) {
            into.push_back(piece);
        }
    }
}

void subtractFromAll(std::vector<PixelRect>& places, PixelRect cut) {
    std::vector<PixelRect> left;
    for (const PixelRect& place : places) {
        subtract(place, cut, left);
    }
    places = std::move(left);
}

PixelRect bounds(PixelRect a, PixelRect b) {
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width);
    const int bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

}  // namespace

void PendingPaint::exposed(PixelRect place) {
    if (place.empty()) {
        return;
    }
    std::vector<PixelRect> owed{place};
    for (const PixelRect& drawn : painted_) {
        subtractFromAll(owed, drawn);
    }
    // These may overlap places already owed; painted() cuts every entry, so duplicates vanish
    // together.
    owed_.insert(owed_.end(), owed.begin(), owed.end());
}

void PendingPaint::painted(PixelRect place) {
    if (place.empty()) {
        return;
    }
    subtractFromAll(owed_, place);
    if (painted_.size() < paintedKept) {
        painted_.push_back(place);
    } else {
        // Too many to keep apart: what was drawn is at least somewhere in their bounds, and an
        // exposure it answers wrongly is only read a moment early.
        painted_.back() = bounds(painted_.back(), place);
    }
}

void PendingPaint::clear() {
    owed_.clear();
    painted_.clear();
}

}  // namespace Pravio::X11
