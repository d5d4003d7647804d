#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/base/ScreenPoint.h"
#include "host/control/CursorImage.h"
#include "host/control/CursorSource.h"
#include "shared/base/Executor.h"
#include "shared/messages/CursorShape.h"

namespace Pravio {

class SerialQueue;

// Watches the cursor's image and the pointer's position on a 60 Hz timer and tells its owner only
// of changes. Start, stop and both callbacks run on the main queue; the ticks run on a serial queue
// of the watch's own, since each asks the display server twice and a new shape is rendered there,
// and a busy display server would hold the main queue at every tick. The main queue only receives
// the changes and keeps the latest.
class CursorWatch : public std::enable_shared_from_this<CursorWatch> {
public:
    static std::shared_ptr<CursorWatch> make(Executor& main, std::shared_ptr<CursorSource> source);
    // Ticks on `reads` instead, which outlives the watch (tests drive both queues by hand).
    static std::shared_ptr<CursorWatch> make(Executor& main, Executor& reads,
                                             std::shared_ptr<CursorSource> source);
    CursorWatch(Executor& main, std::shared_ptr<SerialQueue> ownQueue, Executor& reads,
                std::shared_ptr<CursorSource> source);
    ~CursorWatch();

    CursorWatch(const CursorWatch&) = delete;
    CursorWatch& operator=(const CursorWatch&) = delete;

    // Idempotent. One tick at once, then one every 1/60 s.
    void start();
    // Keeps the last shape and its key, so a restart reports only a cursor that differs. What the
    // ticks found before the stop and had not yet told is not told.
    void stop();
    bool isRunning() const { return running_; }

    // The pointer position last told, or (0, 0) when the display couldn't be asked: the main queue
    // never asks the display itself.
    ScreenPoint pointerLocation() const { return point_.value_or(ScreenPoint{}); }

    // The last rendered cursor, to greet sessions that begin to watch.
    const std::optional<CursorShape>& shape() const { return shape_; }
    // Makes the next tick report the position even when the pointer hasn't moved.
    void reportPositionOnNextTick();
    // Ticks run so far, on any queue.
    std::int64_t ticks() const;

    std::function<void(const CursorShape&)> onShape;
    std::function<void(ScreenPoint)> onTick;

    static constexpr std::chrono::microseconds interval{16667};

    struct Reads;

private:
    void shapeRead(const CursorShape& shape);
    void pointRead(std::optional<ScreenPoint> point);

    Executor& main_;
    // Set when the watch made its reads queue; the queue's last reference goes on the queue itself,
    // so the main queue never waits for a tick to end.
    std::shared_ptr<SerialQueue> ownQueue_;
    Executor& readsQueue_;
    std::shared_ptr<Reads> reads_;
    bool running_ = false;
    std::optional<CursorShape> shape_;
    std::optional<ScreenPoint> point_;
};

// The change key of a cursor: a digest of its hot spot, size and pixels, compared within one run.
std::string cursorKey(const CursorImage& cursor);

// Renders a cursor at three pixels per point as a base64 PNG. None for an empty or absurdly large
// cursor or when encoding fails.
std::optional<CursorShape> makeCursorShape(const CursorImage& cursor);

// Largest cursor side we render, in points; real cursors are at most a few hundred.
inline constexpr double maxCursorSide = 1024;

}  // namespace Pravio
