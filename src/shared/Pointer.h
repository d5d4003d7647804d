#pragma once

namespace Pravio {

// The host pointer's position across a stream's picture, as fractions clamped to 0..1.
struct Pointer {
    double x = 0;
    double y = 0;
    bool visible = false;  // inside the stream's rectangle before clamping

    friend bool operator==(const Pointer&, const Pointer&) = default;
};

}  // namespace Pravio
