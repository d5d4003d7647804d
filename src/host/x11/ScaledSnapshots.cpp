#include "host/x11/ScaledSnapshots.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace Pravio::X11 {
namespace {

// Fewer output rows than this share of the picture are scaled on the calling thread: waking the
// workers would cost more than the work.
constexpr int inlineRowsDivisor = 8;

// Overlapping and touching runs of rows become one, in order.
std::vector<std::pair<int, int>> merged(std::vector<std::pair<int, int>> runs) {
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<int, int>> out;
    for (const auto& run : runs) {
        if (!out.empty() && run.first <= out.back().second) {
            out.back().second = std::max(out.back().second, run.second);
        } else {
            out.push_back(run);
        }
    }
    return out;
}

}  // namespace

ScaledSnapshots::ScaledSnapshots(BandScaler scaler, std::size_t kept) : scaler_(scaler), keep_(kept) {}

PixelBuffer ScaledSnapshots::take(const PixelBuffer& from, const FrameChanges& changes,
                                  BandWorkers& workers) {
    const long area = long(scaler_.fromWidth()) * scaler_.fromHeight();
    for (Kept& kept : kept_) {
        if (kept.picture.useCount() != 1) {
            continue;
        }
        // Orders the last holder's reads of the pixels, before its release, ahead of the writes below.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (kept.shows != changes.newest()) {
            const auto places = changes.since(kept.shows, area);
            redo(from, kept.picture, places ? &*places : nullptr, workers);
            kept.shows = changes.newest();
        }
        return kept.picture;
    }
    // Every kept picture is still held: a new one, kept too while there is room.
    PixelBuffer picture = PixelBuffer::make(PixelFormat::i420, width(), height());
    redo(from, picture, nullptr, workers);
    if (kept_.size() < keep_) {
        kept_.push_back({picture, changes.newest()});
    }
    return picture;
}

void ScaledSnapshots::redo(const PixelBuffer& from, const PixelBuffer& into,
                           const std::vector<PixelRect>* places, BandWorkers& workers) const {
    std::vector<std::pair<int, int>> runs;
    if (places) {
        for (const PixelRect& place : *places) {
            if (const auto run = scaler_.outputRows(place.y, place.y + place.height);
                run.first < run.second) {
                runs.push_back(run);
            }
        }
        runs = merged(std::move(runs));
    } else {
        runs.push_back({0, height()});
    }
    int rows = 0;
    for (const auto& [top, bottom] : runs) {
        rows += bottom - top;
    }
    if (rows == 0) {
        return;
    }
    if (rows * inlineRowsDivisor < height() || workers.bands() == 1) {
        for (const auto& [top, bottom] : runs) {
            scaler_.scale(from, into, top, bottom);
        }
        return;
    }
    // Bands of whole steps of output rows; each scales the runs that fall in it.
    const int step = scaler_.rowStep();
    const int bands = workers.bands();
    const int perBand = (height() + bands * step - 1) / (bands * step) * step;
    workers.run([&](int band) {
        const int first = band * perBand, end = std::min(height(), first + perBand);
        for (const auto& [top, bottom] : runs) {
            const int a = std::max(top, first), b = std::min(bottom, end);
            if (a < b) {
                scaler_.scale(from, into, a, b);
            }
        }
    });
}

}  // namespace Pravio::X11
