#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/base/ScreenPoint.h"
#include "host/control/CursorImage.h"
#include "host/control/CursorSource.h"
#include "shared/base/Executor.h"
#include "shared/base/RepeatingTimer.h"
#include "shared/messages/CursorShape.h"

namespace Pravio {

// Watches the cursor's image and the pointer's position on a 60 Hz timer and tells its owner only
// of changes. Lives on the main queue: start, stop, the ticks and both callbacks run there.
class CursorWatch : public std::enable_shared_from_this<CursorWatch> {
public:
    static std::shared_ptr<CursorWatch> make(Executor& main, std::shared_ptr<CursorSource> source);
    CursorWatch(Executor& main, std::shared_ptr<CursorSource> source);

    // Idempotent. Runs one tick at once, then one every 1/60 s.
    void start();
    // Keeps the last shape and its key, so a restart reports only a cursor that differs.
    void stop();
    bool isRunning() const { return timer_.isRunning(); }

    // The pointer position, or (0, 0) when the display can't be asked.
    ScreenPoint pointerLocation();

    // The last rendered cursor, to greet sessions that begin to watch.
    const std::optional<CursorShape>& shape() const { return shape_; }
    // Makes the next tick report the position even when the pointer hasn't moved.
    void reportPositionOnNextTick() { lastPoint_ = {-1, -1}; }
    std::int64_t ticks() const { return ticks_; }

    std::function<void(const CursorShape&)> onShape;
    std::function<void(ScreenPoint)> onTick;

    static constexpr std::chrono::microseconds interval{16667};

private:
    void tick();
    void captureShape();

    std::shared_ptr<CursorSource> source_;
    RepeatingTimer timer_;
    std::string lastShapeKey_;
    std::string lastFailedKey_;  // a cursor we couldn't render, logged once
    std::optional<CursorShape> shape_;
    ScreenPoint lastPoint_{-1, -1};
    std::int64_t ticks_ = 0;
};

// The change key of a cursor: a digest of its hot spot, size and pixels, compared within one run.
std::string cursorKey(const CursorImage& cursor);

// Renders a cursor at three pixels per point as a base64 PNG. None for an empty or absurdly large
// cursor or when encoding fails.
std::optional<CursorShape> makeCursorShape(const CursorImage& cursor);

// Largest cursor side we render, in points; real cursors are at most a few hundred.
inline constexpr double maxCursorSide = 1024;

}  // namespace Pravio
