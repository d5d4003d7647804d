// Display capture at 2560x1440, 60 fps, with the picture changing every frame (painted by a child
// process, so none of that work is ours): CPU time per delivered frame of the whole process, capture
// plus the BGRA to I420 conversion the encoder needs, against `ffmpeg -f x11grab` grabbing the same
// display at the same rate and converting to yuv420p into the null muxer; and our capture alone
// against ffmpeg grabbing raw frames without conversion. ffmpeg's figure is its marginal CPU time
// per frame between a short and a long run, so its start-up drops out as ours does (ours counts from
// the first delivered frame). Then the screen stands still and the frames that still leave capture
// are counted. Last, the scale of a small change to the viewer's first window: the whole-width rows it
// reaches against its rectangle alone.
// Needs an X display of that size (run it inside scripts/testenv).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/encode/I420Converter.h"
#include "host/x11/BandScaler.h"
#include "host/x11/RandRMonitors.h"
#include "host/x11/X11Connection.h"
#include "host/x11/X11FrameSources.h"

using namespace Pravio;
using namespace std::chrono_literals;

namespace {

constexpr int width = 2560;
constexpr int height = 1440;
constexpr int fps = 60;
constexpr auto runFor = 3s;

// The whole process, every thread: the same accounting ffmpeg's number comes from.
double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Repaints a full-screen window in a new colour 60 times a second until killed. Runs in a process
// of its own so that none of its work is counted as ours.
int paint() {
    auto x = X11::X11Connection::open();
    if (!x) {
        return 1;
    }
    const xcb_window_t window = xcb_generate_id(x->get());
    const std::uint32_t values[] = {0x000000, 1};
    xcb_create_window(x->get(), XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x->screen()->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x->get(), window);
    xcb_flush(x->get());
    std::uint32_t colour = 0;
    auto next = std::chrono::steady_clock::now();
    while (!xcb_connection_has_error(x->get())) {
        colour = (colour + 0x010203) & 0xFFFFFF;
        xcb_change_window_attributes(x->get(), window, XCB_CW_BACK_PIXEL, &colour);
        xcb_clear_area(x->get(), 0, window, 0, 0, 0, 0);
        xcb_flush(x->get());
        next += std::chrono::microseconds(1000000 / fps);
        std::this_thread::sleep_until(next);
    }
    return 0;
}

class Painter {
public:
    Painter() {
        child_ = fork();
        if (child_ == 0) {
            execl("/proc/self/exe", "bench_capture", "--paint", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(300ms);  // mapped and painting
    }
    void stop() {
        if (child_ > 0) {
            kill(child_, SIGTERM);
            waitpid(child_, nullptr, 0);
            child_ = -1;
        }
    }
    ~Painter() { stop(); }

private:
    pid_t child_ = -1;
};

struct Ours {
    std::mutex mutex;
    int frames = 0;
    double firstCPU = 0;
    double lastCPU = 0;
};

// Frames delivered over `duration`, with the process's CPU time between the first and last.
void runOurs(const ShareableDisplay& display, std::chrono::milliseconds duration, Ours& ours,
             bool convert = true) {
    I420Converter converter(width, height);
    auto source = X11::X11FrameSources::make()->makeFrameSource(
        {.source = Source::ofDisplay(display.displayID), .rect = display.frame, .display = display}, fps,
        width, height);
    source->onFrame = [&](PixelBuffer picture) {
        if (convert) {
            converter.convert(picture);
        }
        const double cpu = processSeconds();
        std::lock_guard lock(ours.mutex);
        if (ours.frames++ == 0) {
            ours.firstCPU = cpu;
        }
        ours.lastCPU = cpu;
    };
    source->start([](std::error_code error) {
        if (error) {
            std::fprintf(stderr, "capture failed to start: %s\n", error.message().c_str());
        }
    });
    std::this_thread::sleep_for(duration);
    source->stop();
    std::this_thread::sleep_for(100ms);
}

// ffmpeg's own CPU time (user + system) for `frames` frames, converting to yuv420p or not.
bool runFFmpeg(const std::string& displayName, int frames, bool convert, double& seconds) {
    int errors[2];
    if (pipe(errors) != 0) {
        return false;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string count = std::to_string(frames);
    const pid_t child = fork();
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        close(errors[0]);
        if (convert) {
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "x11grab",
                   "-framerate", std::to_string(fps).c_str(), "-video_size", size.c_str(), "-i",
                   displayName.c_str(), "-frames:v", count.c_str(), "-vf", "format=yuv420p", "-f", "null",
                   "-", static_cast<char*>(nullptr));
        } else {
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "x11grab",
                   "-framerate", std::to_string(fps).c_str(), "-video_size", size.c_str(), "-i",
                   displayName.c_str(), "-frames:v", count.c_str(), "-f", "null", "-",
                   static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    close(errors[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, std::size_t(n));
    }
    close(errors[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    seconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
              double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "ffmpeg (status %d) said: %s\n", status, output.c_str());
        return false;
    }
    return true;
}

// ffmpeg's CPU time per frame beyond its start-up: the difference between runs of two lengths.
std::optional<double> ffmpegMarginal(const std::string& displayName, bool convert) {
    constexpr int shortRun = fps * 3 / 2, longRun = fps * 9 / 2;
    double shortSeconds = 0, longSeconds = 0;
    if (!runFFmpeg(displayName, shortRun, convert, shortSeconds) ||
        !runFFmpeg(displayName, longRun, convert, longSeconds)) {
        return std::nullopt;
    }
    std::fprintf(stderr, "ffmpeg %s: %.3f s CPU for %d frames, %.3f s for %d\n",
                 convert ? "to yuv420p" : "raw", shortSeconds, shortRun, longSeconds, longRun);
    return std::max(0.0, longSeconds - shortSeconds) / (longRun - shortRun);
}

struct ScaleTimes {
    double rows = 0, rect = 0;  // ms, medians
};

// The scale a change of that size in the middle of the monitor costs at 2048x1152, scaled in the
// whole-width rows it reaches and in the rectangle it reaches, taken in turn.
ScaleTimes smallChangeScale(int changeWidth, int changeHeight) {
    const auto scaler = X11::BandScaler::between(width, height, 2048, 1152);
    PixelBuffer from = PixelBuffer::make(PixelFormat::i420, width, height);
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < from.planeHeight(plane); ++y) {
            for (int x = 0; x < from.stride(plane); ++x) {
                from.plane(plane)[std::ptrdiff_t(y) * from.stride(plane) + x] =
                    std::uint8_t(x * 7 + y * 3 + plane * 50);
            }
        }
    }
    PixelBuffer into = PixelBuffer::make(PixelFormat::i420, scaler->toWidth(), scaler->toHeight());
    scaler->scale(from, into, {0, 0, into.width(), into.height()});
    const X11::PixelRect rect = scaler->outputRect(
        {(width - changeWidth) / 2 + 1, (height - changeHeight) / 2 + 1, changeWidth, changeHeight});
    const X11::PixelRect rows{0, rect.y, into.width(), rect.height};
    constexpr int runs = 300;
    std::vector<double> rowTimes, rectTimes;
    const auto timed = [&](X11::PixelRect part, std::vector<double>& times) {
        const auto start = std::chrono::steady_clock::now();
        scaler->scale(from, into, part);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    };
    for (int i = 0; i < runs; ++i) {
        timed(rows, rowTimes);
        timed(rect, rectTimes);
    }
    const auto median = [](std::vector<double>& times) {
        std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(times.size() / 2), times.end());
        return times[times.size() / 2];
    };
    std::printf("%dx%d change: output rows %d, rectangle %dx%d\n", changeWidth, changeHeight, rows.height,
                rect.width, rect.height);
    return {median(rowTimes), median(rectTimes)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--paint") {
        return paint();
    }
    const char* displayName = std::getenv("DISPLAY");
    auto x = X11::X11Connection::open();
    if (!x || !displayName || x->screen()->width_in_pixels != width ||
        x->screen()->height_in_pixels != height) {
        std::printf("bench_capture needs a %dx%d X display (run it inside scripts/testenv); skipped\n", width,
                    height);
        return 0;
    }
    X11::RandRMonitor monitor = X11::RandRMonitors::list(*x).back();
    for (const X11::RandRMonitor& each : X11::RandRMonitors::list(*x)) {
        if (each.frame == ScreenRect{0, 0, double(width), double(height)}) {
            monitor = each;
        }
    }
    const ShareableDisplay display{monitor.name, width, height, monitor.frame};
    auto painter = std::make_unique<Painter>();
    Ours moving;
    runOurs(display, std::chrono::duration_cast<std::chrono::milliseconds>(runFor), moving);
    Ours captureOnly;
    runOurs(display, std::chrono::duration_cast<std::chrono::milliseconds>(runFor), captureOnly, false);
    const std::optional<double> ffmpegConverting = ffmpegMarginal(displayName, true);
    const std::optional<double> ffmpegRaw = ffmpegMarginal(displayName, false);
    painter.reset();

    std::this_thread::sleep_for(200ms);
    Ours still;
    runOurs(display, 2000ms, still);

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    auto perFrame = [](const Ours& run) {
        return run.frames > 1 ? (run.lastCPU - run.firstCPU) / (run.frames - 1) : 0;
    };
    const double oursPerFrame = perFrame(moving);
    const double captureOnlyPerFrame = perFrame(captureOnly);
    std::printf("ours: %d frames in %lld s; ffmpeg %s\n", moving.frames,
                static_cast<long long>(runFor.count()),
                ffmpegConverting && ffmpegRaw ? "ran" : "did not run");
    std::printf("BENCH capture_cpu_per_frame_ours %.3f ms\n", oursPerFrame * 1000);
    // The same capture with no conversion and the pixels never read: the grab alone.
    std::printf("BENCH capture_cpu_per_frame_ours_without_i420 %.3f ms\n", captureOnlyPerFrame * 1000);
    if (ffmpegConverting && *ffmpegConverting > 0) {
        std::printf("BENCH capture_cpu_per_frame_ffmpeg %.3f ms\n", *ffmpegConverting * 1000);
        std::printf("BENCH capture_cpu_per_frame_vs_ffmpeg %.3f ratio\n", oursPerFrame / *ffmpegConverting);
    }
    if (ffmpegRaw && *ffmpegRaw > 0) {
        std::printf("BENCH capture_cpu_per_frame_ffmpeg_raw %.3f ms\n", *ffmpegRaw * 1000);
        std::printf("BENCH capture_cpu_per_frame_without_i420_vs_ffmpeg %.3f ratio\n",
                    captureOnlyPerFrame / *ffmpegRaw);
    }
    // The first picture of a capture always leaves; anything beyond it means a still screen cost frames.
    std::printf("BENCH capture_frames_while_still %d frames\n", std::max(0, still.frames - 1));
    std::printf("BENCH capture_peak_rss %.1f MiB\n", double(self.ru_maxrss) / 1024);
    // After the peak was read: its pictures are not the capture's.
    for (const auto& [changeWidth, changeHeight] : {std::pair{600, 400}, std::pair{64, 64}}) {
        const ScaleTimes times = smallChangeScale(changeWidth, changeHeight);
        const std::string name =
            "capture_scale_" + std::to_string(changeWidth) + "x" + std::to_string(changeHeight);
        std::printf("BENCH %s_whole_rows %.3f ms\n", name.c_str(), times.rows);
        std::printf("BENCH %s_rectangle %.3f ms\n", name.c_str(), times.rect);
        std::printf("BENCH %s_rectangle_vs_whole_rows %.3f ratio\n", name.c_str(), times.rect / times.rows);
    }
    return 0;
}
