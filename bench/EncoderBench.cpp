// VideoEncoder against the ffmpeg command-line tool driving the same library with the same preset,
// zero-latency tuning and rate on the same raw BGRA frames: frames per second, time from submit to
// output at a 60 fps pace, our time per frame over ffmpeg's, and peak resident memory.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/encode/VideoEncoder.h"
#include "host/encode/X264Backend.h"
#include "host/encode/X265Backend.h"
#include "shared/base/Log.h"

extern char** environ;

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;

constexpr int frameCount = 90;
constexpr int distinctFrames = 12;

struct Config {
    int width, height;
    Codec codec;
    const char* quality;
};

std::string name(const Config& c) {
    return std::string(codecName(c.codec)) + "_" + c.quality + "_" + std::to_string(c.width) + "x" +
           std::to_string(c.height);
}

const char* preset(const Config& c) {
    const bool speed = std::strcmp(c.quality, "speed") == 0, quality = std::strcmp(c.quality, "quality") == 0;
    if (c.codec == Codec::h264) {
        return speed ? "superfast" : (quality ? "faster" : "veryfast");
    }
    return speed ? "ultrafast" : (quality ? "veryfast" : "superfast");
}

// Moving desktop-like pictures: a gradient, window blocks and a bar that crosses the screen.
std::vector<PixelBuffer> movingFrames(int width, int height) {
    std::vector<PixelBuffer> frames;
    for (int f = 0; f < distinctFrames; ++f) {
        PixelBuffer p = PixelBuffer::make(PixelFormat::bgra, width, height);
        const int barX = f * width / distinctFrames;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = p.plane(0) + static_cast<std::ptrdiff_t>(y) * p.stride(0);
            for (int x = 0; x < width; ++x) {
                const bool bar = x >= barX && x < barX + width / 40 && y > height * 9 / 10;
                const bool window = (x / 320 + y / 240 + f / 4) % 5 == 0;
                const bool text = window && (y % 18) < 10 && ((x * 7 + y * 3 + f) % 11) < 6;
                std::uint8_t* px = row + 4 * x;
                px[0] = bar ? 255 : (text ? 20 : (window ? 235 : static_cast<std::uint8_t>(x * 160 / width)));
                px[1] =
                    bar ? 200 : (text ? 20 : (window ? 235 : static_cast<std::uint8_t>(y * 120 / height)));
                px[2] = bar ? 40 : (text ? 20 : (window ? 240 : 70));
                px[3] = 255;
            }
        }
        frames.push_back(std::move(p));
    }
    return frames;
}

long residentKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(std::strlen(key)));
        }
    }
    return 0;
}

void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<std::size_t>(p * double(values.size() - 1))];
}

// Stamps every fresh submission and every output of the picture it belongs to.
class LatencyLog {
public:
    void submitted(const PixelBuffer& picture) {
        std::lock_guard lock(mutex_);
        submittedAt_[picture.plane(0)] = Clock::now();
    }
    void encoded(const std::uint8_t* picture) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        if (auto found = submittedAt_.find(picture); found != submittedAt_.end()) {
            latencies_.push_back(std::chrono::duration<double, std::milli>(now - found->second).count());
        }
    }
    std::vector<double> latencies() {
        std::lock_guard lock(mutex_);
        return latencies_;
    }

private:
    std::mutex mutex_;
    std::map<const std::uint8_t*, Clock::time_point> submittedAt_;
    std::vector<double> latencies_;
};

// The library session with a stopwatch on each picture's way out.
class TimedBackend final : public EncoderBackend {
public:
    TimedBackend(std::unique_ptr<EncoderBackend> inner, LatencyLog& log)
        : inner_(std::move(inner)), log_(log) {}
    bool setProperty(Property property, const Value& value) override {
        return inner_->setProperty(property, value);
    }
    bool prepare() override { return inner_->prepare(); }
    int encode(PixelBuffer picture, std::int64_t pts, bool force, OutputHandler handler) override {
        const std::uint8_t* id = picture.plane(0);
        return inner_->encode(std::move(picture), pts, force,
                              [this, id, handler = std::move(handler)](Output out) {
                                  log_.encoded(id);
                                  handler(std::move(out));
                              });
    }
    void completeFrames() override { inner_->completeFrames(); }
    void invalidate() override { inner_->invalidate(); }

private:
    std::unique_ptr<EncoderBackend> inner_;
    LatencyLog& log_;
};

struct Ours {
    int pacedOutputs = 0;
    double secondsPerFrame = 0;
    double medianMs = 0;
    double p95Ms = 0;
    double peakMiB = 0;
};

// Waits for the encoder's outputs and stamps each one.
struct Outputs {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> at;

    void add() {
        std::lock_guard lock(mutex);
        at.push_back(Clock::now());
        changed.notify_all();
    }
    void waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return at.size() >= count; });
    }
};

Ours runOurs(const Config& c, const std::vector<PixelBuffer>& frames) {
    Ours result;
    const long before = residentKiB("VmRSS:");
    resetPeakResident();
    {
        // Throughput: keep the encoder busy without ever having a picture held back.
        auto encoder = VideoEncoder::make(c.width, c.height, 60, c.codec, c.quality, std::nullopt);
        if (!encoder) {
            std::fprintf(stderr, "no encoder for %s\n", name(c).c_str());
            return result;
        }
        Outputs outputs;
        encoder->onEncoded = [&](std::optional<VideoConfig>, Bytes, bool) { outputs.add(); };
        const auto start = Clock::now();
        for (int i = 0; i < frameCount; ++i) {
            outputs.waitFor(static_cast<std::size_t>(std::max(0, i - 1)));
            encoder->encode(frames[static_cast<std::size_t>(i % distinctFrames)], true);
        }
        outputs.waitFor(frameCount);
        result.secondsPerFrame =
            std::chrono::duration<double>(outputs.at.at(frameCount - 1) - start).count() / frameCount;
        encoder->onEncoded = nullptr;
    }
    {
        // Latency: pictures at a 60 fps pace, as capture delivers them. A picture that waits
        // (held while two are inside) counts from its own submission; replaced ones never come out.
        LatencyLog log;
        VideoEncoder::Environment environment;
        environment.makeBackend = [&log](Codec codec, int w, int h,
                                         bool lowLatency) -> std::unique_ptr<EncoderBackend> {
            auto inner = codec == Codec::h264 ? X264Backend::make(w, h, lowLatency)
                                              : X265Backend::make(w, h, lowLatency);
            if (!inner) {
                return nullptr;
            }
            return std::make_unique<TimedBackend>(std::move(inner), log);
        };
        auto encoder =
            VideoEncoder::make(c.width, c.height, 60, c.codec, c.quality, std::nullopt, environment);
        Outputs outputs;
        encoder->onEncoded = [&](std::optional<VideoConfig>, Bytes, bool) { outputs.add(); };
        auto next = Clock::now();
        const int paced = 90;
        for (int i = 0; i < paced; ++i) {
            std::this_thread::sleep_until(next);
            next += std::chrono::microseconds(16667);
            const PixelBuffer& picture = frames[static_cast<std::size_t>(i % distinctFrames)];
            log.submitted(picture);
            encoder->encode(picture, true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the last ones come out
        encoder->onEncoded = nullptr;
        const std::vector<double> latencies = log.latencies();
        result.medianMs = percentile(latencies, 0.5);
        result.p95Ms = percentile(latencies, 0.95);
        result.pacedOutputs = static_cast<int>(latencies.size());
    }
    result.peakMiB = double(residentKiB("VmHWM:") - before) / 1024.0;
    return result;
}

struct Theirs {
    double secondsPerFrame = 0;
    double peakMiB = 0;
};

// ffmpeg reads the same frames from a pipe and encodes them to the null muxer; its own
// -benchmark real time is the encode time, without its start-up. ffmpeg's x265 wrapper sets
// frame threads of its own over the zero-latency tuning, which would pipeline frames (one in is
// no longer one out); frame-threads=1 keeps the library as the tuning sets it, as ours runs.
Theirs runFFmpeg(const Config& c, const std::vector<PixelBuffer>& frames) {
    const std::int64_t bitrate =
        VideoEncoder::startingBitrate(c.width, c.height, 60, c.quality, std::nullopt);
    const int divisor =
        std::strcmp(c.quality, "speed") == 0 ? 4 : (std::strcmp(c.quality, "quality") == 0 ? 2 : 3);
    const std::string vbv = std::to_string(bitrate / divisor * 8 / 1000) + "k";
    std::vector<std::string> args = {"ffmpeg",
                                     "-hide_banner",
                                     "-nostdin",
                                     "-nostats",
                                     "-loglevel",
                                     "info",
                                     "-benchmark",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "bgra",
                                     "-s",
                                     std::to_string(c.width) + "x" + std::to_string(c.height),
                                     "-r",
                                     "60",
                                     "-i",
                                     "pipe:0",
                                     "-pix_fmt",
                                     "yuv420p"};
    if (c.codec == Codec::h264) {
        for (const char* a :
             {"-c:v", "libx264", "-profile:v", "high", "-bf", "0", "-sc_threshold", "0", "-g", "1200"}) {
            args.emplace_back(a);
        }
        args.insert(args.end(), {"-preset", preset(c), "-tune", "zerolatency", "-b:v",
                                 std::to_string(bitrate), "-maxrate", vbv, "-bufsize", vbv});
    } else {
        args.insert(args.end(),
                    {"-c:v", "libx265", "-preset", preset(c), "-tune", "zerolatency", "-b:v",
                     std::to_string(bitrate), "-x265-params",
                     "log-level=error:frame-threads=1:bframes=0:scenecut=0:keyint=1200:vbv-maxrate=" +
                         std::to_string(bitrate / divisor * 8 / 1000) +
                         ":vbv-bufsize=" + std::to_string(bitrate / divisor * 8 / 1000)});
    }
    args.insert(args.end(), {"-f", "null", "-"});

    int input[2], errors[2];
    if (pipe(input) != 0 || pipe(errors) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, errors[0]);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(errors[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "ffmpeg could not be started\n");
        close(input[1]);
        close(errors[0]);
        return {};
    }
    std::string report;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(errors[0], buffer, sizeof buffer)) > 0) {
            report.append(buffer, static_cast<std::size_t>(n));
        }
    });
    for (int i = 0; i < frameCount; ++i) {
        const PixelBuffer& p = frames[static_cast<std::size_t>(i % distinctFrames)];
        for (int y = 0; y < p.height(); ++y) {
            const std::uint8_t* row = p.plane(0) + static_cast<std::ptrdiff_t>(y) * p.stride(0);
            std::size_t left = static_cast<std::size_t>(p.width()) * 4;
            while (left > 0) {
                const ssize_t n = write(input[1], row, left);
                if (n <= 0) {
                    break;
                }
                row += n;
                left -= static_cast<std::size_t>(n);
            }
        }
    }
    close(input[1]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    reader.join();
    close(errors[0]);
    Theirs result;
    const auto at = report.find("rtime=");
    if (at == std::string::npos) {
        std::fprintf(stderr, "ffmpeg (status %d) said: %s\n", status, report.c_str());
        return result;
    }
    result.secondsPerFrame = std::stod(report.substr(at + 6)) / frameCount;
    result.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return result;
}

}  // namespace

// An argument keeps only the runs whose name contains it ("hevc_quality", "1920x1080").
int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    std::vector<std::string> lines;
    auto bench = [&](const std::string& metric, double value, const char* unit) {
        char text[256];
        std::snprintf(text, sizeof text, "BENCH %s %.3f %s", metric.c_str(), value, unit);
        lines.emplace_back(text);
    };
    const std::pair<int, int> sizes[] = {{1920, 1080}, {2560, 1440}};
    for (const auto& [width, height] : sizes) {
        const auto frames = movingFrames(width, height);
        for (const Codec codec : {Codec::h264, Codec::hevc}) {
            for (const char* quality : {"speed", "balanced", "quality"}) {
                const Config c{width, height, codec, quality};
                if (name(c).find(only) == std::string::npos) {
                    continue;
                }
                const Ours ours = runOurs(c, frames);
                const Theirs theirs = runFFmpeg(c, frames);
                const std::string n = name(c);
                std::fprintf(stderr, "%s: ours %.2f ms/frame, ffmpeg %.2f ms/frame, latency %.2f/%.2f ms\n",
                             n.c_str(), ours.secondsPerFrame * 1000, theirs.secondsPerFrame * 1000,
                             ours.medianMs, ours.p95Ms);
                bench("encoder_" + n + "_fps", ours.secondsPerFrame > 0 ? 1 / ours.secondsPerFrame : 0,
                      "fps");
                bench("encoder_" + n + "_latency_median", ours.medianMs, "ms");
                bench("encoder_" + n + "_latency_p95", ours.p95Ms, "ms");
                bench("encoder_" + n + "_paced_60fps_outputs_of_90", ours.pacedOutputs, "frames");
                bench("encoder_" + n + "_peak_rss", ours.peakMiB, "MiB");
                bench("ffmpeg_" + n + "_fps", theirs.secondsPerFrame > 0 ? 1 / theirs.secondsPerFrame : 0,
                      "fps");
                bench("ffmpeg_" + n + "_peak_rss", theirs.peakMiB, "MiB");
                bench("encoder_" + n + "_time_per_frame_vs_ffmpeg",
                      theirs.secondsPerFrame > 0 ? ours.secondsPerFrame / theirs.secondsPerFrame : 0,
                      "ratio");
            }
        }
    }
    flushLog();
    std::fflush(stderr);
    std::fflush(stdout);
    for (const auto& line : lines) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
