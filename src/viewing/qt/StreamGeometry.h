#pragma once

#include <cstdint>
#include <optional>

namespace Pravio::StreamGeometry {

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

inline constexpr double minSide = 1;
inline constexpr double maxSide = 16384;

// A size from a peer as a double clamped to 1..16384; none when it isn't finite.
std::optional<double> peerSide(double value);
// Both sides through peerSide; none when either is not finite.
std::optional<Size> peerSize(double width, double height);

// The first content size of a stream window for a picture of this size: the picture at one
// point a pixel when that fits into 80 % of the available area, else scaled down to fit; whole
// numbers, halves away from zero, never smaller than 1 by 1.
Size initialContentSize(Size picture, Size available);

// Whether a picture turned between landscape and portrait (a square counts as portrait) against
// the window's aspect; if so the content size with the same area in the new proportions, never
// larger than the available area.
std::optional<Size> refitContentSize(Size current, Size aspect, Size picture, Size available);

// A frame of the given size centred on `around` and moved (then shrunk) to lie inside `screen`.
Rect placeInside(Size frame, double centreX, double centreY, const Rect& screen);

}  // namespace Pravio::StreamGeometry
