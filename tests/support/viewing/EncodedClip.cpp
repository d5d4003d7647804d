/*
 * Draws test pictures and puts them one at a time through a video encoder, collecting its output.
 * The encoder answers through callbacks, so the frame list and the failure flag are shared under
 * one mutex, with a condition variable to wake the feeding loop. A failure or a timeout on one
 * picture empties the whole result instead of shortening it.
 */
#include "support/viewing/EncodedClip.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/base/PixelBuffer.h"
#include "host/encode/VideoEncoder.h"

namespace Pravio::Testing {
namespace {

using namespace std::chrono_literals;

PixelBuffer picture(const ClipRequest& request, int index) {
    PixelBuffer buffer = PixelBuffer::make(PixelFormat::bgra, request.width, request.height);
    const int box = std::max(2, request.width / 10);
    // At 320 wide the box is 32, so its path wraps at 288: frame 41 is at 287, frame 42 at 294 %
    // 288 = 6. The max keeps the modulo from dividing by zero when the box fills the width.
    const int boxX =
        request.boxMovesDown ? request.width / 2 : (index * 7) % std::max(1, request.width - box);
    const int boxY = request.boxMovesDown ? (index * box) % std::max(1, request.height - box) : 0;
    for (int y = 0; y < request.height; ++y) {
        std::uint8_t* row = buffer.plane(0) + static_cast<std::ptrdiff_t>(y) * buffer.stride(0);
        for (int x = 0; x < request.width; ++x) {
            if (request.textured) {
                row[4 * x + 0] = static_cast<std::uint8_t>((x * 255) / request.width);
                row[4 * x + 1] = static_cast<std::uint8_t>(((x + index * 9) / 6 + (y / 6)) % 2 ? 210 : 40);
                row[4 * x + 2] = static_cast<std::uint8_t>((y * 255) / request.height + ((x ^ y) & 15));
                row[4 * x + 3] = 255;
                continue;
            }
            const bool inBox = x >= boxX && x < boxX + box && y >= boxY && y < boxY + box;
            // The buffer's bytes go B, G, R, A while the colour is R, G, B, hence the reversed
            // indexes.
            row[4 * x + 0] = inBox ? 255 : request.colour[2];
            row[4 * x + 1] = inBox ? 255 : request.colour[1];
            row[4 * x + 2] = inBox ? 255 : request.colour[0];
            row[4 * x + 3] = 255;
        }
    }
    return buffer;
}

}  // namespace

std::vector<EncodedFrame> encodeClip(const ClipRequest& request) {
    // Declared outside the encoder's block because its callbacks hold references to these: the
    // encoder must go first.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<EncodedFrame> frames;
    bool failed = false;
    {
        auto encoder =
            VideoEncoder::make(request.width, request.height, 30, request.codec, "balanced", std::nullopt);
        if (!encoder) {
            return {};
        }
        encoder->onEncoded = [&](std::optional<VideoConfig> config, Bytes data, bool isKey) {
            std::lock_guard lock(mutex);
            frames.push_back({std::move(config), std::move(data), isKey});
            changed.notify_all();
        };
        encoder->onFailed = [&](std::string) {
            std::lock_guard lock(mutex);
            failed = true;
            changed.notify_all();
        };
        for (int i = 0; i < request.frames; ++i) {
            encoder->encode(picture(request, i), true);
            std::unique_lock lock(mutex);
            // Picture i is done once i + 1 frames are in; the 20 s start afresh for each picture.
            changed.wait_for(lock, 20s,
                             [&] { return frames.size() > static_cast<std::size_t>(i) || failed; });
            if (failed || frames.size() <= static_cast<std::size_t>(i)) {
                return {};
            }
        }
    }
    std::lock_guard lock(mutex);
    // The loop guarantees at least this many frames, so this only cuts extras.
    frames.resize(static_cast<std::size_t>(request.frames));
    return frames;
}

}  // namespace Pravio::Testing
