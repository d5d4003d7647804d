// What each way of doing less per frame costs and shows in full-window motion, on the glass
// bench's own pictures (its scrolling scenery; the same with fresh grain in every frame, as a video
// has; and a page of text scrolled up): a 2560×1440 screen converted and scaled as the capture does,
// encoded by the host's x264 session at its own rate and quantiser, decoded and converted as the
// viewer does at its first window's size (2048×1152). The levers: the quick analysis fresh pictures
// get, against the fastest, which they get while the quick one can't keep the rate; each at the
// window's size and at two smaller ones, which the viewer scales up. For each the CPU time per frame
// of the host's side (scale and encode, and the encode's wall time) and of the viewer's (decode and
// convert, and the decode's wall time), the frame's size, and the PSNR of the pictures the viewer
// would show against the host's screen scaled to the window. Run it under `taskset` to see a short
// CPU: the thread counts follow the CPUs this process may use. Arguments: a work ("scroll", "noise",
// "text"), then part of a lever's name.
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "GlassScenery.h"
#include "host/base/PixelBuffer.h"
#include "host/encode/EncoderBackend.h"
#include "host/encode/VideoEncoder.h"
#include "host/encode/X264Backend.h"
#include "host/x11/BandScaler.h"
#include "shared/base/UsableCores.h"
#include "viewing/VideoDecoder.h"

namespace {

using namespace Pravio;
using Property = EncoderBackend::Property;

// The moving window fills the top left 1920×1080 of the screen; paint() leaves the rest a flat
// grey that never changes.
constexpr int screenWidth = 2560, screenHeight = 1440;
constexpr int motionWidth = 1920, motionHeight = 1080;
constexpr int frames = 120;
// These first frames go through every stage but are left out of the means, so 130 frames run and
// up to 120 count.
constexpr int warmUp = 10;
constexpr int grainFrames = 16;

// User and system time of all the process's threads together, so the work of the encoder's and
// decoder's own threads is counted too.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// CPU time of the calling thread alone, for the conversion and scaling that run on it. Both
// readings of a pair must come from the same thread.
double threadSeconds() {
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return double(at.tv_sec) + double(at.tv_nsec) * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// paint() steps through the result in rows of twice `motionWidth`, so it has to be that wide and
// at least `motionHeight` tall.
std::vector<std::uint32_t> scenery(int grainSeed, int grainAmplitude) {
    return Bench::glassScenery(motionWidth, motionHeight, grainSeed, grainAmplitude);
}

struct Work {
    const char* name;
    // paint() takes these in turn by frame number: a single entry is one picture that only moves,
    // while several change the picture itself in every frame. It must not be empty, as the frame
    // number is taken modulo its size.
    std::vector<std::vector<std::uint32_t>> sceneries;
    bool scrollsUp = false;  // the picture moves up a page taller than the window, not across
};

// A page of text twice the window's height: dark strokes in lines on white, as a document shows.
std::vector<std::uint32_t> page() {
    const int height = motionHeight * 2;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(motionWidth) * height, 0xFFFFFF);
    // The fixed seed draws the same page in every run, so figures from different runs compare.
    std::mt19937 random(11);
    for (int line = 0; line * 22 + 16 < height; ++line) {
        for (int x = 40; x < motionWidth - 40;) {
            // Glyphs are 5 to 10 pixels wide, and the last column stays white to part them from
            // the next. The 40 pixel margin also holds a glyph that starts at the last x: from
            // 1879 it inks no further than 1887 of 1920.
            const int glyph = 5 + int(random() % 6);
            if (random() % 7 == 0) {
                x += glyph;  // a space
                continue;
            }
            for (int y = line * 22 + 4; y < line * 22 + 16; ++y) {
                for (int dx = 0; dx < glyph - 1; ++dx) {
                    // About a third of the pixels are inked, which gives the dense hard edges of
                    // small text.
                    if ((random() % 3) == 0) {
                        pixels[static_cast<std::size_t>(y) * motionWidth + x + dx] = 0x202020;
                    }
                }
            }
            x += glyph;
        }
    }
    return pixels;
}

// The host's screen for one frame, as the capture reads it.
void paint(const Work& work, int frame, PixelBuffer& screen) {
    const auto& source = work.sceneries[static_cast<std::size_t>(frame) % work.sceneries.size()];
    // The picture moves 8 pixels a frame. The offset stays below 1920, so a window's width read
    // from it never leaves the row of 3840 pixels; at frame 10 screen column 0 shows source column
    // 80.
    const int offset = (frame * 8) % motionWidth;
    if (work.scrollsUp) {
        // The same pace upwards. `top` stays below 1080, so `y + top` stays below the page's 2160
        // rows; the last frame, 129, starts at row 1032.
        const int top = (frame * 8) % motionHeight;
        for (int y = 0; y < screenHeight; ++y) {
            auto* row =
                reinterpret_cast<std::uint32_t*>(screen.plane(0) + std::ptrdiff_t(y) * screen.stride(0));
            for (int x = 0; x < screenWidth; ++x) {
                // The sources carry no alpha, so it is set to opaque here.
                row[x] = y < motionHeight && x < motionWidth
                             ? source[static_cast<std::size_t>(y + top) * motionWidth + x] | 0xFF000000u
                             : 0xFF606060u;
            }
        }
        return;
    }
    for (int y = 0; y < screenHeight; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(screen.plane(0) + std::ptrdiff_t(y) * screen.stride(0));
        if (y >= motionHeight) {
            std::fill(row, row + screenWidth, 0xFF606060u);
            continue;
        }
        const std::uint32_t* from = source.data() + static_cast<std::size_t>(y) * motionWidth * 2 + offset;
        for (int x = 0; x < motionWidth; ++x) {
            row[x] = from[x] | 0xFF000000u;
        }
        std::fill(row + motionWidth, row + screenWidth, 0xFF606060u);
    }
}

// One way of encoding: the size the host scales to and sends, and how much analysis it spends.
// run() scales smaller sizes back up to the viewer's.
struct Lever {
    std::string name;
    int width, height;
    bool least;  // the fastest analysis for every fresh picture
};

// Means over the measured frames. The CPU times of encode and decode cover all threads and can
// exceed their wall times when several work at once.
struct Figures {
    double scaleMs = 0, encodeMs = 0, encodeWallMs = 0, decodeMs = 0, decodeWallMs = 0, convertMs = 0,
           psnr = 0, kilobytes = 0;
};

// Sets up a session at the lever's size, at 60 frames a second and the starting bitrate for that
// size, so smaller levers get their own rate. Gives null if the session can't be prepared.
std::unique_ptr<EncoderBackend> makeSession(int width, int height, bool least) {
    auto session = X264Backend::make(width, height, true);
    const int fps = 60;
    const std::int64_t bitrate = VideoEncoder::startingBitrate(width, height, fps, "balanced", std::nullopt);
    session->setProperty(Property::realTime, true);
    session->setProperty(Property::profileLevel, true);
    // run() waits for each frame's output before it hands over the next, so a session that held
    // frames back, to reorder them or to look ahead, would leave it waiting forever. This and the
    // zero frame delay below rule that out.
    session->setProperty(Property::allowFrameReordering, false);
    // 1200 frames, the same span as the 20 seconds below. A run of 130 frames reaches neither, so
    // the interval adds no key frame to the one run() forces at the start.
    session->setProperty(Property::maxKeyFrameInterval, std::int64_t{fps} * 20);
    session->setProperty(Property::maxKeyFrameIntervalDuration, 20.0);
    session->setProperty(Property::expectedFrameRate, std::int64_t{fps});
    session->setProperty(Property::averageBitRate, bitrate);
    session->setProperty(Property::maxFrameDelayCount, std::int64_t{0});
    session->setProperty(Property::maxAllowedFrameQP, std::int64_t{35});
    session->setProperty(Property::dataRateLimits, EncoderBackend::DataRateLimit{bitrate / 3, 1});
    session->setProperty(Property::prioritizeSpeedOverQuality, false);
    session->setProperty(Property::quickAnalysis, true);
    // The only setting that differs between the quick and the least lever of one size, so their
    // figures show the analysis alone.
    session->setProperty(Property::leastAnalysis, least);
    if (!session->prepare()) {
        return nullptr;
    }
    return session;
}

// Sum of squared differences over one plane; the caller divides by the sample count. The strides
// may differ, as one side can come straight from the decoder.
double planeError(const std::uint8_t* a, int aStride, const std::uint8_t* b, int bStride, int width,
                  int height) {
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* p = a + std::ptrdiff_t(y) * aStride;
        const std::uint8_t* q = b + std::ptrdiff_t(y) * bStride;
        // Each row is summed in integers and only then added as a double: 2048 samples at the
        // largest difference give about 133 million, which fits.
        long row = 0;
        for (int x = 0; x < width; ++x) {
            const int d = int(p[x]) - int(q[x]);
            row += d * d;
        }
        sum += double(row);
    }
    return sum;
}

// Takes one frame at a time through the whole path: paint, convert and scale, encode, wait,
// decode, convert for show, compare. No stage overlaps the next frame's, so process-wide CPU
// readings can be put down to a single stage. Session and decoder last for the whole run, since
// predicted frames build on earlier ones.
Figures run(const Work& work, const Lever& lever, int shownWidth, int shownHeight) {
    auto session = makeSession(lever.width, lever.height, lever.least);
    // The capture's own scaler, as it scales a whole changed screen.
    const auto scaler = *X11::BandScaler::between(screenWidth, screenHeight, lever.width, lever.height);
    VideoDecoder decoder;
    PixelBuffer screen = PixelBuffer::make(PixelFormat::bgra, screenWidth, screenHeight);
    // The full-size conversion feeds both the encoder's picture and the reference, so the
    // reference loses nothing to a lever's smaller size.
    PixelBuffer whole = PixelBuffer::make(PixelFormat::i420, screenWidth, screenHeight);
    // What the viewer should show: the screen at the viewer's size.
    PixelBuffer reference = PixelBuffer::make(PixelFormat::i420, shownWidth, shownHeight);
    std::vector<std::uint8_t> shown[3];
    shown[0].resize(std::size_t(shownWidth) * shownHeight);
    // Chroma planes have half the width and height, rounded up so odd sizes keep their last column
    // and row; 2048×1152 gives 1024×576.
    shown[1].resize(std::size_t((shownWidth + 1) / 2) * ((shownHeight + 1) / 2));
    shown[2].resize(shown[1].size());
    std::vector<std::uint32_t> argb(std::size_t(shownWidth) * shownHeight);
    std::vector<double> scale, encode, encodeWall, decode, decodeWall, convert, psnr, bytes;
    std::mutex mutex;
    std::condition_variable done;
    for (int frame = 0; frame < frames + warmUp; ++frame) {
        paint(work, frame, screen);
        PixelBuffer picture = PixelBuffer::make(PixelFormat::i420, lever.width, lever.height);
        // Starts after painting and allocating, so only the conversion and the scaling count as
        // the host's scale time.
        double t = threadSeconds();
        libyuv::ARGBToI420(screen.plane(0), screen.stride(0), whole.plane(0), whole.stride(0), whole.plane(1),
                           whole.stride(1), whole.plane(2), whole.stride(2), screenWidth, screenHeight);
        scaler.scale(whole, picture, {0, 0, lever.width, lever.height});
        const double scaleSeconds = threadSeconds() - t;
        // The reference is made after the scale time is taken and before the encode clocks start,
        // so it costs neither.
        libyuv::I420Scale(whole.plane(0), whole.stride(0), whole.plane(1), whole.stride(1), whole.plane(2),
                          whole.stride(2), screenWidth, screenHeight, reference.plane(0), reference.stride(0),
                          reference.plane(1), reference.stride(1), reference.plane(2), reference.stride(2),
                          shownWidth, shownHeight, libyuv::kFilterBilinear);

        std::optional<EncoderBackend::Output> output;
        const double cpuBefore = processSeconds();
        const double wallBefore = wallSeconds();
        // Timestamps advance by 16667, a sixtieth of a second in microseconds. Only the first
        // frame is forced to be a key frame, which the decoder needs to start from. The callback
        // may come from another thread, hence the lock around `output`.
        session->encode(picture, std::int64_t(frame) * 16667, frame == 0, [&](EncoderBackend::Output out) {
            std::lock_guard lock(mutex);
            output = std::move(out);
            done.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            // The predicate is checked before sleeping, so an output that came before this wait
            // isn't missed.
            done.wait(lock, [&] { return output.has_value(); });
        }
        const double encodeSeconds = processSeconds() - cpuBefore;
        const double encodeWallSeconds = wallSeconds() - wallBefore;
        // A frame without a sample skips decoding and enters none of the means.
        if (!output->sample) {
            continue;
        }
        const auto& sample = *output->sample;
        // The decoder must be configured from the parameter sets before it gets the sample that
        // carries them.
        if (sample.parameterSets) {
            decoder.configure(VideoConfig{.codec = Codec::h264,
                                          .nalLengthSize = sample.nalLengthSize,
                                          .width = sample.width,
                                          .height = sample.height,
                                          .parameterSets = *sample.parameterSets});
        }
        // The callback below fills these by reference and they are read straight after decode(),
        // so it has to run before decode() returns.
        double decodeSeconds = 0, decodeWallSeconds = 0, convertSeconds = 0, error = 0;
        const double decodeBefore = processSeconds();
        const double decodeWallBefore = wallSeconds();
        decoder.decode(sample.data, !sample.notSync, [&](const VideoDecoder::PlaneView& view) {
            // Both decode figures are taken first thing in the callback, so scaling and conversion
            // don't count as decoding.
            decodeSeconds = processSeconds() - decodeBefore;
            decodeWallSeconds = wallSeconds() - decodeWallBefore;
            const double convertBefore = threadSeconds();
            const std::uint8_t* planes[3] = {view.planes[0], view.planes[1], view.planes[2]};
            int strides[3] = {view.strides[0], view.strides[1], view.strides[2]};
            // Only the smaller levers need this. Its cost falls within the convert time, since
            // scaling up is work the viewer takes on when the host sends less.
            if (view.width != shownWidth || view.height != shownHeight) {
                libyuv::I420Scale(view.planes[0], view.strides[0], view.planes[1], view.strides[1],
                                  view.planes[2], view.strides[2], view.width, view.height, shown[0].data(),
                                  shownWidth, shown[1].data(), (shownWidth + 1) / 2, shown[2].data(),
                                  (shownWidth + 1) / 2, shownWidth, shownHeight, libyuv::kFilterBilinear);
                for (int i = 0; i < 3; ++i) {
                    planes[i] = shown[i].data();
                    strides[i] = i == 0 ? shownWidth : (shownWidth + 1) / 2;
                }
            }
            // The result is only made for its cost; the comparison below uses the planes before
            // this step.
            libyuv::I420ToARGB(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                               reinterpret_cast<std::uint8_t*>(argb.data()), shownWidth * 4, shownWidth,
                               shownHeight);
            convertSeconds = threadSeconds() - convertBefore;
            // Luma and chroma together, weighted by their samples.
            const int cw = (shownWidth + 1) / 2, ch = (shownHeight + 1) / 2;
            // Compared after the convert time is taken. At 2048×1152 the sum is divided by
            // 2,359,296 luma and 1,179,648 chroma samples, which makes it the mean squared error.
            error = planeError(planes[0], strides[0], reference.plane(0), reference.stride(0), shownWidth,
                               shownHeight) +
                    planeError(planes[1], strides[1], reference.plane(1), reference.stride(1), cw, ch) +
                    planeError(planes[2], strides[2], reference.plane(2), reference.stride(2), cw, ch);
            error /= double(shownWidth) * shownHeight + 2.0 * cw * ch;
        });
        if (frame < warmUp) {
            continue;
        }
        scale.push_back(scaleSeconds * 1000);
        encode.push_back(encodeSeconds * 1000);
        encodeWall.push_back(encodeWallSeconds * 1000);
        decode.push_back(decodeSeconds * 1000);
        decodeWall.push_back(decodeWallSeconds * 1000);
        convert.push_back(convertSeconds * 1000);
        // A mean squared error of 6.5 gives 65025 / 6.5, about 10,000, so 40 dB. Identical
        // pictures would give infinity and count as 99 instead.
        psnr.push_back(error > 0 ? 10 * std::log10(255.0 * 255.0 / error) : 99);
        bytes.push_back(double(sample.data.size()) / 1000);
    }
    session->completeFrames();
    // Gives 0 when no frame was measured. For the PSNR this averages the frames' decibels, not
    // their errors.
    const auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (double v : values) {
            sum += v;
        }
        return values.empty() ? 0 : sum / double(values.size());
    };
    // Filled by position, so the order has to follow the fields of Figures.
    return {mean(scale),      mean(encode),  mean(encodeWall), mean(decode),
            mean(decodeWall), mean(convert), mean(psnr),       mean(bytes)};
}

}  // namespace

int main(int argc, char** argv) {
    // No argument, or a word other than these three, runs all the works.
    const std::string chosen = argc > 1 ? argv[1] : "";
    const bool noiseOnly = chosen == "noise";
    const bool scrollOnly = chosen == "scroll";
    const bool textOnly = chosen == "text";
    std::printf("cores this process may use: %d; x264 threads %d, decoder threads %d\n", usableCores(),
                X264Backend::threadCount(usableCores(), 1), VideoDecoder::threadCount(2048, 1152));
    std::vector<Work> works;
    if (!noiseOnly && !textOnly) {
        works.push_back({"scroll", {scenery(0, 0)}});
    }
    if (!noiseOnly && !scrollOnly) {
        works.push_back({"text", {page()}, true});
    }
    if (!scrollOnly && !textOnly) {
        Work noise{"noise", {}};
        // Each picture has a seed of its own, 100 to 115, so its grain differs from its
        // neighbours' but repeats from run to run.
        for (int i = 0; i < grainFrames; ++i) {
            noise.sceneries.push_back(scenery(100 + i, 40));
        }
        works.push_back(std::move(noise));
    }
    const std::vector<Lever> levers{
        {"quick_2048x1152", 2048, 1152, false}, {"least_2048x1152", 2048, 1152, true},
        {"quick_1536x864", 1536, 864, false},   {"least_1536x864", 1536, 864, true},
        {"quick_1280x720", 1280, 720, false},   {"least_1280x720", 1280, 720, true},
    };
    std::vector<std::string> lines;
    for (const Work& work : works) {
        for (const Lever& lever : levers) {
            // Matches any part of the name: "least" picks three levers, "1280" the two at that
            // size.
            if (argc > 2 && lever.name.find(argv[2]) == std::string::npos) {
                continue;
            }
            const Figures f = run(work, lever, 2048, 1152);
            std::printf(
                "%s %s: host scale %.2f + encode %.2f ms CPU (encode wall %.2f), viewer decode %.2f + "
                "convert %.2f ms CPU (decode wall %.2f), %.1f KB, PSNR %.2f dB\n",
                work.name, lever.name.c_str(), f.scaleMs, f.encodeMs, f.encodeWallMs, f.decodeMs, f.convertMs,
                f.decodeWallMs, f.kilobytes, f.psnr);
            // Shows each result as soon as it is there, even when the output goes to a pipe or
            // file.
            std::fflush(stdout);
            char line[200];
            const std::string base = std::string("motion_") + work.name + "_" + lever.name;
            std::snprintf(line, sizeof line, "BENCH %s_host_ms %.2f ms", base.c_str(),
                          f.scaleMs + f.encodeMs);
            // Kept until all runs are over, so the BENCH lines stand together at the end. The
            // host's and viewer's figures add up CPU times only; wall times appear just in the
            // line above.
            lines.emplace_back(line);
            std::snprintf(line, sizeof line, "BENCH %s_viewer_ms %.2f ms", base.c_str(),
                          f.decodeMs + f.convertMs);
            lines.emplace_back(line);
            std::snprintf(line, sizeof line, "BENCH %s_psnr %.2f dB", base.c_str(), f.psnr);
            lines.emplace_back(line);
        }
    }
    for (const auto& line : lines) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
