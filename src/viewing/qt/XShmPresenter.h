#pragma once

#include <QImage>
#include <QRect>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

struct xcb_connection_t;

namespace Pravio {

// Puts pictures on a window of the X server straight from shared memory: the decode thread
// converts into an image whose pixels the server reads itself, and one put shows it, without a
// copy into the toolkit's backing store and without waiting for the main thread.
//
// Threads: any. The connection is its own (never the toolkit's), so what the server answers
// (completions, errors for a window that has gone) never reaches the toolkit's event handling.
// Images it made may outlive it: each holds the connection until its last copy goes.
class XShmPresenter {
public:
    // None where the X server offers no MIT-SHM, takes no segment of ours, or keeps pixels in
    // another layout than 32-bit little-endian BGRX at depth 24.
    static std::shared_ptr<XShmPresenter> connect();
    ~XShmPresenter();
    XShmPresenter(const XShmPresenter&) = delete;
    XShmPresenter& operator=(const XShmPresenter&) = delete;

    // An RGB32 image in a segment the server can read; null when none can be made.
    QImage makeImage(int width, int height);
    // Whether `image`'s pixels are those of an image made here.
    static bool owns(const QImage& image);
    // Queues the put of `image` (made here) on the window at (x, y) in its coordinates, or only
    // its `part` where it belongs. The pixels must not change until settle() has returned for the
    // image. False when nothing was queued.
    bool put(const QImage& image, std::uint32_t window, int x, int y,
             std::optional<QRect> part = std::nullopt);
    // Queues painting `areas` of the window black, in order with the puts (the bars beside a
    // picture: whatever lay there before, from this connection or the toolkit's, goes).
    void blacken(std::uint32_t window, std::span<const QRect> areas);
    // Returns once the server has read `image` for every put of it so far: at once where it
    // reported so, else after one round trip.
    void settle(const QImage& image);
    // Returns once the server has carried out every put queued so far: at once where none was
    // queued since the last time, else after one round trip.
    void sync();

    struct Connection;

private:
    explicit XShmPresenter(std::shared_ptr<Connection> connection);
    // Makes `window` the one drawn on, with a graphics context for it; false where it can't be
    // drawn on. Under lock_.
    bool drawOn(std::uint32_t window);

    const std::shared_ptr<Connection> connection_;
    std::mutex lock_;  // guards the target's graphics context; taken before the segments' lock
    std::uint32_t window_ = 0;
    std::uint32_t gc_ = 0;
    bool usable_ = false;    // the window has the depth the images are made for
    bool unsynced_ = false;  // a put was queued since the server last answered
};

}  // namespace Pravio
