// VideoEncoder against the ffmpeg command-line tool driving the same library with the same preset,
// zero-latency tuning, rate and thread count on the same frames, already converted to I420 (ffmpeg
// reads them from a file on tmpfs), so the time per frame compares encoders alone. Besides: time
// from submit to output for BGRA pictures at a 60 fps pace as capture delivers them (a picture that
// a newer one replaced counts until the newer one came out), with two pictures inside the session
// and with one; x264's time per 1080p frame by slice-thread count, the measurement the encoder's
// thread share rests on; HEVC frame sizes before and after a tenfold rate cut; and, at the size of
// a viewer's first window, what a small change and motion cost per quality next to ffmpeg, and
// x264 alone by preset and thread count; with "hevc", x265 alone there by preset and threads, with
// its own average-rate control and at one quantiser; with "glass_motion", the glass bench's motion
// through our encoder in H.264 and in HEVC, and the viewer's decoder after it; with
// "hevc_frame_threads", x265 alone on that motion at capture's pace by frames in flight.
#include <fcntl.h>
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <x264.h>
#include <x265.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "GlassScenery.h"
#include "host/encode/UnchangedBlocks.h"
#include "host/encode/VideoEncoder.h"
#include "host/encode/X264Backend.h"
#include "host/encode/X265Backend.h"
#include "shared/base/Log.h"
#include "viewing/VideoDecoder.h"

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

std::vector<PixelBuffer> asI420(const std::vector<PixelBuffer>& frames) {
    std::vector<PixelBuffer> converted;
    for (const PixelBuffer& p : frames) {
        PixelBuffer i420 = PixelBuffer::make(PixelFormat::i420, p.width(), p.height());
        libyuv::ARGBToI420(p.plane(0), p.stride(0), i420.plane(0), i420.stride(0), i420.plane(1),
                           i420.stride(1), i420.plane(2), i420.stride(2), p.width(), p.height());
        converted.push_back(std::move(i420));
    }
    return converted;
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

// Stamps every fresh submission and every output. An output of a picture settles its own
// submission and every earlier one still open: those were replaced while they waited, and what they
// showed reached the viewer only with this one.
class LatencyLog {
public:
    void submitted(const PixelBuffer& picture) {
        std::lock_guard lock(mutex_);
        open_.push_back({picture.plane(0), Clock::now()});
    }
    void encoded(const std::uint8_t* picture) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        // The newest open submission of this picture (the frames repeat, far apart).
        auto found = std::find_if(open_.rbegin(), open_.rend(),
                                  [&](const Submission& s) { return s.picture == picture; });
        if (found == open_.rend()) {
            return;  // a re-submission of a picture already out
        }
        const auto last = found.base();
        for (auto it = open_.begin(); it != last; ++it) {
            latencies_.push_back(std::chrono::duration<double, std::milli>(now - it->at).count());
            replaced_ += it + 1 != last;
        }
        open_.erase(open_.begin(), last);
    }
    std::vector<double> latencies() {
        std::lock_guard lock(mutex_);
        return latencies_;
    }
    int replaced() {
        std::lock_guard lock(mutex_);
        return replaced_;
    }

private:
    struct Submission {
        const std::uint8_t* picture;
        Clock::time_point at;
    };
    std::mutex mutex_;
    std::vector<Submission> open_;
    std::vector<double> latencies_;
    int replaced_ = 0;
};

// The library session with a stopwatch on each picture's way out. The session is closed on the
// encoder's retire queue, after the encoder and the run that made it are gone, and answers the
// pictures still inside then: the stopwatch's outputs hold the log they write to.
class TimedBackend final : public EncoderBackend {
public:
    TimedBackend(std::unique_ptr<EncoderBackend> inner, std::shared_ptr<LatencyLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}
    bool setProperty(Property property, const Value& value) override {
        return inner_->setProperty(property, value);
    }
    bool prepare() override { return inner_->prepare(); }
    int encode(PixelBuffer picture, std::int64_t pts, bool force, OutputHandler handler) override {
        const std::uint8_t* id = picture.plane(0);
        return inner_->encode(std::move(picture), pts, force,
                              [log = log_, id, handler = std::move(handler)](Output out) {
                                  log->encoded(id);
                                  handler(std::move(out));
                              });
    }
    void completeFrames() override { inner_->completeFrames(); }
    void invalidate() override { inner_->invalidate(); }

private:
    std::unique_ptr<EncoderBackend> inner_;
    std::shared_ptr<LatencyLog> log_;
};

struct Paced {
    int outputs = 0;   // pictures that came out themselves
    int replaced = 0;  // pictures a newer one replaced
    double medianMs = 0;
    double p95Ms = 0;
};

struct Ours {
    double secondsPerFrame = 0;
    Paced twoInside;
    Paced oneInside;
    double peakMiB = 0;
};

// Waits for the encoder's outputs and stamps each one, with its size and whether it is a key frame.
// Shared with the encoder's output handler, which may run on the session's thread after the run
// that waited has let go of the encoder.
struct Outputs {
    struct Output {
        Clock::time_point at;
        std::size_t bytes;
        bool isKey;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Output> seen;

    // Has `encoder` report every output here.
    static std::shared_ptr<Outputs> of(VideoEncoder& encoder) {
        auto outputs = std::make_shared<Outputs>();
        encoder.onEncoded = [outputs](std::optional<VideoConfig>, Bytes data, bool isKey) {
            outputs->add(data.size(), isKey);
        };
        return outputs;
    }
    void add(std::size_t bytes, bool isKey) {
        std::lock_guard lock(mutex);
        seen.push_back({Clock::now(), bytes, isKey});
        changed.notify_all();
    }
    void waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= count; });
    }
    std::vector<Output> all() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

// Pictures at a 60 fps pace, as capture delivers them.
Paced runPaced(const Config& c, const std::vector<PixelBuffer>& frames, int picturesInside) {
    const auto log = std::make_shared<LatencyLog>();
    VideoEncoder::Environment environment;
    environment.picturesInside = picturesInside;
    environment.makeBackend = [log](Codec codec, int w, int h,
                                    bool lowLatency) -> std::unique_ptr<EncoderBackend> {
        auto inner =
            codec == Codec::h264 ? X264Backend::make(w, h, lowLatency) : X265Backend::make(w, h, lowLatency);
        if (!inner) {
            return nullptr;
        }
        return std::make_unique<TimedBackend>(std::move(inner), log);
    };
    auto encoder = VideoEncoder::make(c.width, c.height, 60, c.codec, c.quality, std::nullopt, environment);
    Paced result;
    if (!encoder) {
        return result;
    }
    const auto outputs = Outputs::of(*encoder);
    auto next = Clock::now();
    const int paced = 90;
    for (int i = 0; i < paced; ++i) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(16667);
        const PixelBuffer& picture = frames[static_cast<std::size_t>(i % distinctFrames)];
        log->submitted(picture);
        encoder->encode(picture, true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last ones come out
    const std::vector<double> latencies = log->latencies();
    result.medianMs = percentile(latencies, 0.5);
    result.p95Ms = percentile(latencies, 0.95);
    result.replaced = log->replaced();
    result.outputs = static_cast<int>(latencies.size()) - result.replaced;
    return result;
}

Ours runOurs(const Config& c, const std::vector<PixelBuffer>& frames, const std::vector<PixelBuffer>& i420) {
    Ours result;
    const long before = residentKiB("VmRSS:");
    resetPeakResident();
    {
        // Throughput of the encoder alone: I420 pictures, the encoder kept busy without ever
        // having a picture held back.
        auto encoder = VideoEncoder::make(c.width, c.height, 60, c.codec, c.quality, std::nullopt);
        if (!encoder) {
            std::fprintf(stderr, "no encoder for %s\n", name(c).c_str());
            return result;
        }
        const auto outputs = Outputs::of(*encoder);
        const auto start = Clock::now();
        for (int i = 0; i < frameCount; ++i) {
            outputs->waitFor(static_cast<std::size_t>(std::max(0, i - 1)));
            encoder->encode(i420[static_cast<std::size_t>(i % distinctFrames)], true);
        }
        outputs->waitFor(frameCount);
        const auto seen = outputs->all();
        if (seen.size() >= frameCount) {
            result.secondsPerFrame =
                std::chrono::duration<double>(seen[frameCount - 1].at - start).count() / frameCount;
        }
    }
    result.twoInside = runPaced(c, frames, 2);
    result.oneInside = runPaced(c, frames, 1);
    result.peakMiB = double(residentKiB("VmHWM:") - before) / 1024.0;
    return result;
}

struct Theirs {
    double secondsPerFrame = 0;
    double cpuPerFrame = 0;  // seconds of CPU, all threads
    double peakMiB = 0;
};

// The distinct I420 frames in one file on tmpfs, which ffmpeg reads in a loop.
class FrameFile {
public:
    explicit FrameFile(const std::vector<PixelBuffer>& i420)
        : path_("/dev/shm/pravio-bench-" + std::to_string(getpid()) + ".yuv") {
        std::ofstream out(path_, std::ios::binary);
        for (const PixelBuffer& p : i420) {
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane == 0 ? p.width() : (p.width() + 1) / 2;
                const int h = plane == 0 ? p.height() : (p.height() + 1) / 2;
                for (int y = 0; y < h; ++y) {
                    out.write(
                        reinterpret_cast<const char*>(p.plane(plane) + std::ptrdiff_t(y) * p.stride(plane)),
                        w);
                }
            }
        }
    }
    ~FrameFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

double cpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double processCPU() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// ffmpeg's own -benchmark real time for `frames` frames, or a negative value when it failed.
double ffmpegSeconds(std::vector<std::string> args, int frames, rusage* usage) {
    const auto at = std::find(args.begin(), args.end(), "FRAMES");
    *at = std::to_string(frames);
    int errors[2];
    if (pipe(errors) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_addclose(&actions, errors[0]);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(errors[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "ffmpeg could not be started\n");
        close(errors[0]);
        return -1;
    }
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = read(errors[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(errors[0]);
    int status = 0;
    wait4(pid, &status, 0, usage);
    const auto found = report.find("rtime=");
    if (found == std::string::npos) {
        std::fprintf(stderr, "ffmpeg (status %d) said: %s\n", status, report.c_str());
        return -1;
    }
    return std::stod(report.substr(found + 6));
}

// ffmpeg encodes the same I420 frames, read from tmpfs, to the null muxer with the same library
// settings and slice threads as ours. Its time per frame is the marginal one between runs of 90
// and 180 frames, so start-up, opening and flushing the library drop out. ffmpeg's x265 wrapper
// sets frame threads of its own over the zero-latency tuning, which would pipeline frames (one in
// is no longer one out); frame-threads=1 keeps the library as the tuning sets it, as ours runs.
Theirs runFFmpeg(const Config& c, const FrameFile& file) {
    const std::int64_t bitrate =
        VideoEncoder::startingBitrate(c.width, c.height, 60, c.quality, std::nullopt);
    const int divisor =
        std::strcmp(c.quality, "speed") == 0 ? 4 : (std::strcmp(c.quality, "quality") == 0 ? 2 : 3);
    const std::string vbv = std::to_string(bitrate / divisor * 8 / 1000) + "k";
    std::vector<std::string> args = {
        "ffmpeg",     "-hide_banner", "-nostdin",
        "-nostats",   "-loglevel",    "info",
        "-benchmark", "-stream_loop", "-1",
        "-f",         "rawvideo",     "-pix_fmt",
        "yuv420p",    "-s",           std::to_string(c.width) + "x" + std::to_string(c.height),
        "-r",         "60",           "-i",
        file.path(),  "-frames:v",    "FRAMES"};
    if (c.codec == Codec::h264) {
        const int threads =
            X264Backend::threadCount(static_cast<int>(std::thread::hardware_concurrency()), 1);
        args.insert(args.end(), {"-c:v",
                                 "libx264",
                                 "-profile:v",
                                 "high",
                                 "-bf",
                                 "0",
                                 "-sc_threshold",
                                 "0",
                                 "-g",
                                 "1200",
                                 "-threads",
                                 std::to_string(threads),
                                 "-x264-params",
                                 "lookahead-threads=1",
                                 "-preset",
                                 preset(c),
                                 "-tune",
                                 "zerolatency",
                                 "-b:v",
                                 std::to_string(bitrate),
                                 "-maxrate",
                                 vbv,
                                 "-bufsize",
                                 vbv});
    } else {
        args.insert(args.end(),
                    {"-c:v", "libx265", "-preset", preset(c), "-tune", "zerolatency", "-b:v",
                     std::to_string(bitrate), "-x265-params",
                     "log-level=error:frame-threads=1:bframes=0:scenecut=0:keyint=1200:vbv-maxrate=" +
                         std::to_string(bitrate / divisor * 8 / 1000) +
                         ":vbv-bufsize=" + std::to_string(bitrate / divisor * 8 / 1000)});
    }
    args.insert(args.end(), {"-f", "null", "-"});
    rusage shortRun{}, longRun{};
    const double shortSeconds = ffmpegSeconds(args, frameCount, &shortRun);
    const double longSeconds = ffmpegSeconds(args, 2 * frameCount, &longRun);
    Theirs result;
    if (shortSeconds < 0 || longSeconds < 0) {
        return result;
    }
    result.secondsPerFrame = std::max(0.0, longSeconds - shortSeconds) / frameCount;
    result.cpuPerFrame = std::max(0.0, cpuSeconds(longRun) - cpuSeconds(shortRun)) / frameCount;
    result.peakMiB = double(std::max(shortRun.ru_maxrss, longRun.ru_maxrss)) / 1024.0;
    return result;
}

// x264 alone, as the encoder opens it for 1080p "speed", with `threads` slice threads (0: the
// library's own choice): milliseconds per frame over 60 frames after 10 to warm up.
// One I420 picture into x264 as it is, output dropped: the encoder's own cost. `out`, when given,
// receives what the library says of the frame (its size, and its PSNR and SSIM when asked for);
// `flags`, when given, marks the blocks that did not change since the picture before (the library,
// once told of unchanged blocks, reads flags for every picture), with the quantiser offsets the
// encoder gives them.
// Under the library's own rate control a flagged block is skipped without a look only where its
// quantiser is no finer than the reference's there, which the largest offset makes sure of.
constexpr float unchangedOffset = 51;

int encodeI420(x264_t* encoder, const PixelBuffer& picture, int pts, x264_picture_t* described = nullptr,
               const std::vector<std::uint8_t>* flags = nullptr) {
    x264_picture_t in, out;
    x264_picture_init(&in);
    std::vector<float> offsets;
    if (flags) {
        in.prop.mb_info = const_cast<std::uint8_t*>(flags->data());
        for (const std::uint8_t flag : *flags) {
            offsets.push_back(flag != 0 ? unchangedOffset : 0.0f);
        }
        in.prop.quant_offsets = offsets.data();
    }
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int k = 0; k < 3; ++k) {
        in.img.plane[k] = picture.plane(k);
        in.img.i_stride[k] = picture.stride(k);
    }
    in.i_pts = pts;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(encoder, &nals, &count, &in, &out);
    if (described) {
        *described = out;
    }
    return size;
}

// What every x264 run here shares with the program's stream: 60 fps without B-frames or scene
// cuts, at the program's starting rate for the quality, its buffer a 1/vbvDivisor of a second.
void setStreamParameters(x264_param_t& param, const PixelBuffer& picture, const char* quality,
                         int vbvDivisor) {
    param.i_width = picture.width();
    param.i_height = picture.height();
    param.i_csp = X264_CSP_I420;
    param.i_fps_num = 60;
    param.i_fps_den = 1;
    param.i_bframe = 0;
    param.i_scenecut_threshold = 0;
    param.rc.i_rc_method = X264_RC_ABR;
    const auto bitrate =
        VideoEncoder::startingBitrate(param.i_width, param.i_height, 60, quality, std::nullopt);
    param.rc.i_bitrate = static_cast<int>(bitrate / 1000);
    param.rc.i_vbv_max_bitrate = static_cast<int>(bitrate / vbvDivisor * 8 / 1000);
    param.rc.i_vbv_buffer_size = param.rc.i_vbv_max_bitrate;
}

double x264MillisPerFrame(const std::vector<PixelBuffer>& i420, int threads) {
    x264_param_t param;
    x264_param_default_preset(&param, "superfast", "zerolatency");
    param.i_log_level = X264_LOG_NONE;
    setStreamParameters(param, i420.front(), "speed", 4);
    param.i_threads = threads;
    if (threads > 0) {
        param.i_lookahead_threads = 1;
    }
    x264_param_apply_profile(&param, "high");
    x264_t* encoder = x264_encoder_open(&param);
    if (!encoder) {
        return 0;
    }
    auto encodeOne = [&](int i) {
        encodeI420(encoder, i420[static_cast<std::size_t>(i % distinctFrames)], i);
    };
    for (int i = 0; i < 10; ++i) {
        encodeOne(i);
    }
    const auto start = Clock::now();
    for (int i = 10; i < 70; ++i) {
        encodeOne(i);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 60;
    x264_encoder_close(encoder);
    return ms;
}

struct RateCut {
    double bytesBefore = 0;  // average frame in the half second before the cut
    double bytesAfter = 0;   // average frame from the fifth frame after it on
    int keyFramesAfter = 0;
};

// HEVC "balanced" at 1080p, frames one after another at the full rate, then a tenfold cut as the
// session's delivery estimate would ask for it.
RateCut runRateCut(const std::vector<PixelBuffer>& frames) {
    RateCut result;
    auto encoder = VideoEncoder::make(1920, 1080, 60, Codec::hevc, "balanced", std::nullopt);
    if (!encoder) {
        return result;
    }
    const auto outputs = Outputs::of(*encoder);
    auto run = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            encoder->encode(frames[static_cast<std::size_t>(i % distinctFrames)], true);
            outputs->waitFor(static_cast<std::size_t>(i + 1));
        }
    };
    run(0, 60);
    encoder->adaptBitrate(encoder->bitrate() / 10);
    run(60, 120);
    const auto sizes = outputs->all();
    if (sizes.size() < 120) {
        return result;
    }
    for (int i = 30; i < 60; ++i) {
        result.bytesBefore += double(sizes[std::size_t(i)].bytes) / 30;
    }
    for (int i = 65; i < 120; ++i) {
        result.bytesAfter += double(sizes[std::size_t(i)].bytes) / 55;
    }
    for (int i = 60; i < 120; ++i) {
        result.keyFramesAfter += sizes[std::size_t(i)].isKey;
    }
    return result;
}

// The pictures a viewer's first window shows of a 2560 × 1440 screen (80 %: 2048 × 1152), in the two
// ways a user meets: "small", a 600 × 400 area of one random colour changing on a still desktop
// (480 × 320 at this size), and "motion", a 1920 × 1080 window repainted every frame (1536 × 864).
// The changing area of the first may be of another size, in the middle.
std::vector<PixelBuffer> glassFrames(bool motion, int changeWidth = 480, int changeHeight = 320) {
    constexpr int width = 2048, height = 1152;
    const PixelBuffer desktop = movingFrames(width, height).front();
    const std::vector<PixelBuffer> window = motion ? movingFrames(1536, 864) : std::vector<PixelBuffer>{};
    std::vector<PixelBuffer> frames;
    std::uint32_t colour = 0x3080C0;
    for (int f = 0; f < distinctFrames; ++f) {
        PixelBuffer p = PixelBuffer::make(PixelFormat::bgra, width, height);
        libyuv::ARGBCopy(desktop.plane(0), desktop.stride(0), p.plane(0), p.stride(0), width, height);
        if (motion) {
            const PixelBuffer& w = window[static_cast<std::size_t>(f)];
            libyuv::ARGBCopy(w.plane(0), w.stride(0), p.plane(0) + 144 * p.stride(0) + 256 * 4, p.stride(0),
                             w.width(), w.height());
        } else {
            colour = colour * 1103515245u + 12345u;
            libyuv::ARGBRect(p.plane(0), p.stride(0), (width - changeWidth) / 2, (height - changeHeight) / 2,
                             changeWidth, changeHeight, 0xFF000000u | (colour >> 8));
        }
        frames.push_back(std::move(p));
    }
    return asI420(frames);
}

struct Cost {
    double wallMs = 0;  // submit to output, one picture at a time
    double cpuMs = 0;   // the process's CPU per picture, all threads
    // What the pictures look like decoded, against the source, at the rate all presets share: the
    // library's own measure of its reconstruction, which is what a decoder shows.
    double psnrDb = 0;  // the mean over the frames of each frame's PSNR of all three planes
    double ssim = 0;    // luma
    // Of the luma where the change falls, when the run is told where: what the viewer looks at. A
    // run that flags unchanged blocks leaves the rest as the first pictures had it (the encoder's
    // refinements sharpen it later), so the PSNR of all the picture says little there.
    double regionPsnrDb = 0;
    double bytes = 0;  // per frame
    int delayed = 0;   // frames the library held back before the first output
};

// The library session with the least analysis held on or off, whatever the encoder asks for.
class HeldAnalysisBackend final : public EncoderBackend {
public:
    HeldAnalysisBackend(std::unique_ptr<EncoderBackend> inner, bool least) : inner_(std::move(inner)) {
        inner_->setProperty(Property::leastAnalysis, least);
    }
    bool setProperty(Property property, const Value& value) override {
        return property == Property::leastAnalysis || inner_->setProperty(property, value);
    }
    bool prepare() override { return inner_->prepare(); }
    int encode(PixelBuffer picture, std::int64_t pts, bool force, OutputHandler handler) override {
        return inner_->encode(std::move(picture), pts, force, std::move(handler));
    }
    int encodeIfWanted(PixelBuffer picture, std::int64_t pts, OutputHandler handler,
                       std::function<bool()> wanted) override {
        return inner_->encodeIfWanted(std::move(picture), pts, std::move(handler), std::move(wanted));
    }
    int encodeHereIfIdle(PixelBuffer picture, std::int64_t pts, bool force, OutputHandler handler) override {
        return inner_->encodeHereIfIdle(std::move(picture), pts, force, std::move(handler));
    }
    void completeFrames() override { inner_->completeFrames(); }
    void invalidate() override { inner_->invalidate(); }

private:
    std::unique_ptr<EncoderBackend> inner_;
};

// How the analysis of the fresh pictures is chosen: as the encoder chooses it, or held.
enum class Analysis { chosen, least, quick };

// Our encoder on the pictures one at a time, as a fresh picture meets an idle encoder.
Cost ourCost(const char* quality, const std::vector<PixelBuffer>& i420,
             Analysis analysis = Analysis::chosen) {
    Cost cost;
    VideoEncoder::Environment environment;
    if (analysis != Analysis::chosen) {
        environment.makeBackend = [least = analysis == Analysis::least](
                                      Codec, int w, int h,
                                      bool lowLatency) -> std::unique_ptr<EncoderBackend> {
            auto inner = X264Backend::make(w, h, lowLatency);
            return inner ? std::make_unique<HeldAnalysisBackend>(std::move(inner), least) : nullptr;
        };
    }
    auto encoder = VideoEncoder::make(i420.front().width(), i420.front().height(), 60, Codec::h264, quality,
                                      std::nullopt, environment);
    if (!encoder) {
        return cost;
    }
    const auto outputs = Outputs::of(*encoder);
    const int warm = 10;
    double wall = 0, cpuAtStart = 0;
    for (int i = 0; i < warm + frameCount; ++i) {
        if (i == warm) {
            cpuAtStart = processCPU();
        }
        const auto start = Clock::now();
        encoder->encode(i420[static_cast<std::size_t>(i % distinctFrames)], true);
        outputs->waitFor(static_cast<std::size_t>(i + 1));
        if (i >= warm) {
            wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    cost.cpuMs = (processCPU() - cpuAtStart) * 1000 / frameCount;
    cost.wallMs = wall / frameCount;
    return cost;
}

// How x264 is driven: as the encoder opens it (slice threads); with frame threads in place of slice
// threads, which pipeline frames (the library holds threads - 1 of them back), for comparison only;
// or opened as the encoder opens it for "balanced", with only the analysis of the preset, as the
// encoder changes it while running.
enum class Drive { asOurs, frameThreads, analysisOnly };

// Where a change falls in the pictures, for the PSNR of what changed.
struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

// Luma PSNR of a picture's first plane (`plane`, `stride`) against `source` over `region`.
double lumaPsnr(const std::uint8_t* plane, std::ptrdiff_t stride, const PixelBuffer& source,
                const Region& region) {
    double squared = 0;
    for (int y = region.y; y < region.y + region.height; ++y) {
        const std::uint8_t* a = source.plane(0) + std::ptrdiff_t(y) * source.stride(0);
        const std::uint8_t* b = plane + std::ptrdiff_t(y) * stride;
        for (int x = region.x; x < region.x + region.width; ++x) {
            const double d = double(a[x]) - double(b[x]);
            squared += d * d;
        }
    }
    const double mse = squared / (double(region.width) * region.height);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// The whole of a picture, as a region.
Region wholeOf(const PixelBuffer& picture) {
    return Region{0, 0, picture.width(), picture.height()};
}

// x264 alone at a preset and thread count: the measurements the presets by quality and the thread
// share rest on. `flagged`: the blocks that stayed as in the picture before are flagged, with the
// offset the encoder gives them, as the encoder does for every fresh picture. `constant`: at one
// quantiser, as the encoder runs the library, in place of the library's own average-rate control.
Cost x264Cost(const std::vector<PixelBuffer>& i420, const char* preset, int threads, Drive drive,
              bool flagged = false, std::optional<Region> region = std::nullopt, bool constant = false) {
    const bool sliced = drive != Drive::frameThreads;
    // Each picture's flags against the one before it in the cycle, found before the clock runs.
    std::vector<std::vector<std::uint8_t>> flags;
    if (flagged) {
        for (std::size_t k = 0; k < i420.size(); ++k) {
            flags.push_back(UnchangedBlocks::compare(i420[(k + i420.size() - 1) % i420.size()], i420[k],
                                                     X264_MBINFO_CONSTANT));
        }
    }
    const std::vector<std::uint8_t> noneUnchanged(flags.empty() ? 0 : flags.front().size());
    x264_param_t param;
    x264_param_default_preset(&param, drive == Drive::analysisOnly ? "veryfast" : preset, "zerolatency");
    if (drive == Drive::analysisOnly) {
        X264Backend::useAnalysisOf(param, preset);
    }
    // The library measures its pictures only at the informational log level; what it would say
    // goes nowhere.
    param.i_log_level = X264_LOG_INFO;
    param.pf_log = [](void*, int, const char*, va_list) {};
    param.analyse.b_psnr = 1;
    param.analyse.b_ssim = 1;
    param.b_full_recon = region ? 1 : 0;
    param.b_sliced_threads = sliced ? 1 : 0;
    param.analyse.b_mb_info = flags.empty() ? 0 : 1;
    setStreamParameters(param, i420.front(), "balanced", 3);
    if (constant) {
        param.rc.i_rc_method = X264_RC_CQP;
        param.rc.i_qp_constant = 26;
        param.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    }
    param.i_threads = threads;
    param.i_lookahead_threads = 1;
    x264_param_apply_profile(&param, "high");
    x264_t* encoder = x264_encoder_open(&param);
    Cost cost;
    if (!encoder) {
        return cost;
    }
    int outputs = 0;
    bool seenOutput = false;
    long bytes = 0;
    double psnr = 0, ssim = 0, regionPsnr = 0, wall = 0, cpu = 0;
    auto encodeOne = [&](int i, bool counted) {
        x264_picture_t out;
        const std::size_t k = static_cast<std::size_t>(i % distinctFrames);
        const double cpuBefore = processCPU();
        const auto start = Clock::now();
        // The first picture has none before it.
        const int size = encodeI420(encoder, i420[k], i, &out,
                                    flags.empty() ? nullptr
                                    : i == 0      ? &noneUnchanged
                                                  : &flags[k]);
        if (counted) {
            wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            cpu += processCPU() - cpuBefore;
        }
        if (size <= 0) {
            cost.delayed += seenOutput ? 0 : 1;
            return;
        }
        seenOutput = true;
        if (counted) {
            ++outputs;
            bytes += size;
            psnr += out.prop.f_psnr_avg;
            ssim += out.prop.f_ssim;
            if (region) {
                regionPsnr += lumaPsnr(out.img.plane[0], out.img.i_stride[0], i420[k], *region);
            }
        }
    };
    for (int i = 0; i < 10; ++i) {
        encodeOne(i, false);
    }
    for (int i = 10; i < 10 + frameCount; ++i) {
        encodeOne(i, true);
    }
    cost.wallMs = wall / frameCount;
    cost.cpuMs = cpu * 1000 / frameCount;
    if (outputs > 0) {
        cost.psnrDb = psnr / outputs;
        cost.ssim = ssim / outputs;
        cost.bytes = double(bytes) / outputs;
        cost.regionPsnrDb = regionPsnr / outputs;
    }
    x264_encoder_close(encoder);
    return cost;
}

// How x265 is driven: with its own average-rate control and peak limit, as it ran behind the
// encoder before; at one quantiser, the preset as it is; or at one quantiser as the encoder runs
// it for pictures in quick succession (each frame's quantiser set by our own rate control, no
// psycho-visual rate-distortion, no rate-distortion quantisation).
enum class X265Drive { averageRate, constantQuantiser, asOurs };

// x265 alone at a preset on the I420 pictures (zero latency, no B-frames, 60 fps), at the starting
// rate of "balanced" with its peak limit, or at quantiser `qp`; `pool`: its worker threads, 0 for
// the library's own choice (one per core). The cost's quantiser is the frames' mean.
struct X265Cost {
    Cost cost;
    double qp = 0;
};

// x265 at `preset` with zero-latency tuning for I420 pictures of this size at 60 fps, without
// B-frames, scene cuts or key frames of its own; none when the library refuses the preset.
x265_param* x265BenchParam(const char* preset, int width, int height) {
    x265_param* param = x265_param_alloc();
    if (!param || x265_param_default_preset(param, preset, "zerolatency") < 0) {
        x265_param_free(param);
        return nullptr;
    }
    param->logLevel = X265_LOG_NONE;
    param->sourceWidth = width;
    param->sourceHeight = height;
    param->internalCsp = X265_CSP_I420;
    param->internalBitDepth = 8;
    param->fpsNum = 60;
    param->fpsDenom = 1;
    param->bframes = 0;
    param->scenecutThreshold = 0;
    param->keyframeMax = 1200;
    return param;
}

// An x265 encoder of the bench's, opened from `param` (the main profile applied) with a picture in
// and one out; it frees them all.
class X265BenchSession {
public:
    explicit X265BenchSession(x265_param* param) : param_(param) {
        x265_param_apply_profile(param_, "main");
        encoder_ = x265_encoder_open(param_);
        x265_picture_init(param_, in_);
        x265_picture_init(param_, out_);
    }
    ~X265BenchSession() {
        x265_picture_free(in_);
        x265_picture_free(out_);
        if (encoder_) {
            x265_encoder_close(encoder_);
        }
        x265_param_free(param_);
    }
    X265BenchSession(const X265BenchSession&) = delete;
    X265BenchSession& operator=(const X265BenchSession&) = delete;

    explicit operator bool() const { return encoder_ != nullptr; }
    // `picture` in, or none to bring out what the library holds; the frames it put out.
    int encode(const PixelBuffer* picture, std::int64_t pts, x265_nal** nals, std::uint32_t* count) {
        if (picture) {
            for (int n = 0; n < 3; ++n) {
                in_->planes[n] = picture->plane(n);
                in_->stride[n] = picture->stride(n);
            }
            in_->pts = pts;
        }
        return x265_encoder_encode(encoder_, nals, count, picture ? in_ : nullptr, out_);
    }
    const x265_picture& out() const { return *out_; }
    // The luma PSNR of the last output's reconstruction against `source` over `region`.
    double psnr(const PixelBuffer& source, const Region& region) const {
        return lumaPsnr(static_cast<const std::uint8_t*>(out_->planes[0]), out_->stride[0], source, region);
    }

private:
    x265_param* param_;
    x265_encoder* encoder_ = nullptr;
    x265_picture* in_ = x265_picture_alloc();
    x265_picture* out_ = x265_picture_alloc();
};

X265Cost x265Cost(const std::vector<PixelBuffer>& i420, const char* preset, X265Drive drive, int pool, int qp,
                  const Region& region) {
    X265Cost result;
    Cost& cost = result.cost;
    const int width = i420.front().width(), height = i420.front().height();
    x265_param* param = x265BenchParam(preset, width, height);
    if (!param) {
        return result;
    }
    const std::string threads = std::to_string(pool);
    if (pool > 0) {
        param->numaPools = threads.c_str();
    }
    if (drive == X265Drive::averageRate) {
        const auto bitrate = VideoEncoder::startingBitrate(width, height, 60, "balanced", std::nullopt);
        param->rc.rateControlMode = X265_RC_ABR;
        param->rc.bitrate = static_cast<int>(bitrate / 1000);
        param->rc.vbvMaxBitrate = static_cast<int>(bitrate / 3 * 8 / 1000);
        param->rc.vbvBufferSize = param->rc.vbvMaxBitrate;
    } else {
        param->rc.rateControlMode = X265_RC_CQP;
        param->rc.qp = qp;
    }
    if (drive == X265Drive::asOurs) {
        param->psyRd = 0;
        param->rdoqLevel = 0;
    }
    X265BenchSession session(param);
    if (!session) {
        return result;
    }
    int outputs = 0;
    bool seenOutput = false;
    double bytes = 0, qps = 0, psnr = 0, regionPsnr = 0, wall = 0, cpu = 0;
    auto encodeOne = [&](int i, bool counted) {
        const PixelBuffer& picture = i420[static_cast<std::size_t>(i % distinctFrames)];
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        const double cpuBefore = processCPU();
        const auto start = Clock::now();
        const int frames = session.encode(&picture, i, &nals, &count);
        if (counted) {
            wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            cpu += processCPU() - cpuBefore;
        }
        if (frames <= 0) {
            cost.delayed += seenOutput ? 0 : 1;
            return;
        }
        seenOutput = true;
        if (!counted || !session.out().planes[0]) {
            return;
        }
        ++outputs;
        for (std::uint32_t n = 0; n < count; ++n) {
            bytes += nals[n].sizeBytes;
        }
        qps += session.out().frameData.qp;
        psnr += session.psnr(picture, wholeOf(picture));
        regionPsnr += session.psnr(picture, region);
    };
    for (int i = 0; i < 10; ++i) {
        encodeOne(i, false);
    }
    for (int i = 10; i < 10 + frameCount; ++i) {
        encodeOne(i, true);
    }
    cost.wallMs = wall / frameCount;
    cost.cpuMs = cpu * 1000 / frameCount;
    if (outputs > 0) {
        cost.psnrDb = psnr / outputs;
        cost.bytes = bytes / outputs;
        cost.regionPsnrDb = regionPsnr / outputs;
        result.qp = qps / outputs;
    }
    return result;
}

// The glass bench's motion as the host encodes it: its window of soft colour fields with fine
// grain, scrolled 8 pixels a frame, at the top left of the 2560 × 1440 screen with its frame number
// as blocks, scaled to the viewer's first window (2048 × 1152) as capture scales it. Each picture is
// made when asked for, outside any clock, so the scroll never wraps back within a run.
class GlassMotion {
public:
    static constexpr int screenWidth = 2560, screenHeight = 1440, windowWidth = 1920, windowHeight = 1080;
    static constexpr int width = 2048, height = 1152;

    GlassMotion() : scenery_(PixelBuffer::make(PixelFormat::bgra, windowWidth * 2, windowHeight)) {
        const auto pixels = Bench::glassScenery(windowWidth, windowHeight);
        for (int y = 0; y < windowHeight; ++y) {
            auto* row =
                reinterpret_cast<std::uint32_t*>(scenery_.plane(0) + std::ptrdiff_t(y) * scenery_.stride(0));
            for (int x = 0; x < windowWidth * 2; ++x) {
                row[x] = 0xFF000000u | pixels[std::size_t(y) * windowWidth * 2 + x];
            }
        }
    }

    // The first `count` frames, converted.
    static std::vector<PixelBuffer> pictures(int count) {
        const GlassMotion motion;
        std::vector<PixelBuffer> made;
        for (int i = 0; i < count; ++i) {
            made.push_back(motion.picture(i));
        }
        return made;
    }

    // The converted picture of frame `n`.
    PixelBuffer picture(int n) const {
        PixelBuffer screen = PixelBuffer::make(PixelFormat::bgra, screenWidth, screenHeight);
        libyuv::ARGBRect(screen.plane(0), screen.stride(0), 0, 0, screenWidth, screenHeight, 0xFF606060u);
        const int offset = (n * 8) % windowWidth;
        libyuv::ARGBCopy(scenery_.plane(0) + offset * 4, scenery_.stride(0), screen.plane(0),
                         screen.stride(0), windowWidth, windowHeight);
        for (int bit = 0; bit < 16; ++bit) {
            libyuv::ARGBRect(screen.plane(0), screen.stride(0), 40 + bit * 40, 40, 40, 40,
                             (n >> (bit % 12)) & 1 ? 0xFFFFFFFFu : 0xFF000000u);
        }
        PixelBuffer scaled = PixelBuffer::make(PixelFormat::bgra, width, height);
        libyuv::ARGBScale(screen.plane(0), screen.stride(0), screenWidth, screenHeight, scaled.plane(0),
                          scaled.stride(0), width, height, libyuv::kFilterBilinear);
        return asI420({scaled}).front();
    }

private:
    PixelBuffer scenery_;
};

// x265 alone on the glass bench's motion as capture delivers it, a picture every 60th of a second,
// each taken as soon as the library is free for it (the newest that came, those before it never
// encoded), with `frameThreads` frames in flight: 1 is the zero-latency session the host runs,
// where each picture comes out of its own call; more let a picture's analysis overlap the
// pictures before it, and each comes out of a later call. At the encoder's settings for pictures
// in quick succession, at one quantiser.
struct PacedCost {
    double fps = 0;     // pictures put out a second
    double lagMs = 0;   // median from a picture's arrival to its output
    double psnrDb = 0;  // luma of the library's reconstruction against the source, over the frames
};

PacedCost x265Paced(const std::vector<PixelBuffer>& pictures, int frameThreads, int qp,
                    bool flushWhenIdle = false) {
    PacedCost cost;
    const int width = pictures.front().width(), height = pictures.front().height();
    x265_param* param = x265BenchParam("superfast", width, height);
    if (!param) {
        return cost;
    }
    param->frameNumThreads = frameThreads;
    param->rc.rateControlMode = X265_RC_CQP;
    param->rc.qp = qp;
    param->psyRd = 0;
    param->rdoqLevel = 0;
    param->searchMethod = X265_DIA_SEARCH;
    X265BenchSession session(param);
    if (!session) {
        return cost;
    }
    constexpr auto period = std::chrono::microseconds(16667);
    const std::size_t warm = 15;
    std::vector<double> lags;
    double psnr = 0;
    std::optional<Clock::time_point> firstCounted;
    Clock::time_point lastCounted;
    const auto start = Clock::now();
    const auto arrival = [&](std::size_t k) { return start + period * static_cast<int>(k); };
    std::optional<std::size_t> taken;
    int inside = 0;
    while (!taken || *taken + 1 < pictures.size()) {
        const auto now = Clock::now();
        const auto k = std::min(static_cast<std::size_t>((now - start) / period), pictures.size() - 1);
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        int frames = 0;
        if (taken && k == *taken) {
            if (!flushWhenIdle || inside == 0) {
                std::this_thread::sleep_until(arrival(k + 1));
                continue;
            }
            frames = session.encode(nullptr, 0, &nals, &count);
        } else {
            taken = k;
            frames = session.encode(&pictures[k], static_cast<std::int64_t>(k), &nals, &count);
            inside += 1;
        }
        inside -= frames > 0 ? 1 : 0;
        const auto done = Clock::now();
        const x265_picture& out = session.out();
        if (frames <= 0 || !out.planes[0] || static_cast<std::size_t>(out.pts) < warm) {
            continue;
        }
        const auto source = static_cast<std::size_t>(out.pts);
        lags.push_back(std::chrono::duration<double, std::milli>(done - arrival(source)).count());
        firstCounted = firstCounted.value_or(done);
        lastCounted = done;
        psnr += session.psnr(pictures[source], wholeOf(pictures[source]));
    }
    if (lags.size() > 1) {
        cost.fps =
            double(lags.size() - 1) / std::chrono::duration<double>(lastCounted - *firstCounted).count();
        cost.psnrDb = psnr / double(lags.size());
        std::sort(lags.begin(), lags.end());
        cost.lagMs = lags[lags.size() / 2];
    }
    return cost;
}

// Our encoder on the glass bench's motion, one fresh picture at a time as soon as the one before
// came out (pictures in quick succession), and the viewer's decoder on what it made.
struct MotionCost {
    double encodeMs = 0;  // submit to output
    double cpuMs = 0;     // the process's CPU from submit to output, all threads
    double bytes = 0;
    double decodeMs = 0;  // the viewer's decoder, its own slice threads
    double psnrDb = 0;    // luma of the decoded picture against the source, over the frames
};

// The library session as it is, each output told which picture it came from: the encoder's
// refinements come out between the fresh pictures' outputs.
class TaggedBackend final : public EncoderBackend {
public:
    using Tag = const std::uint8_t*;
    TaggedBackend(std::unique_ptr<EncoderBackend> inner, std::shared_ptr<std::atomic<Tag>> last)
        : inner_(std::move(inner)), last_(std::move(last)) {}
    bool setProperty(Property property, const Value& value) override {
        return inner_->setProperty(property, value);
    }
    bool prepare() override { return inner_->prepare(); }
    int encode(PixelBuffer picture, std::int64_t pts, bool force, OutputHandler handler) override {
        OutputHandler tagged = tag(picture, std::move(handler));
        return inner_->encode(std::move(picture), pts, force, std::move(tagged));
    }
    int encodeIfWanted(PixelBuffer picture, std::int64_t pts, OutputHandler handler,
                       std::function<bool()> wanted) override {
        OutputHandler tagged = tag(picture, std::move(handler));
        return inner_->encodeIfWanted(std::move(picture), pts, std::move(tagged), std::move(wanted));
    }
    int encodeHereIfIdle(PixelBuffer picture, std::int64_t pts, bool force, OutputHandler handler) override {
        OutputHandler tagged = tag(picture, std::move(handler));
        return inner_->encodeHereIfIdle(std::move(picture), pts, force, std::move(tagged));
    }
    void completeFrames() override { inner_->completeFrames(); }
    void invalidate() override { inner_->invalidate(); }

private:
    // The encoder delivers an output from within its handler, on the same thread.
    OutputHandler tag(const PixelBuffer& picture, OutputHandler handler) {
        return [last = last_, tag = picture.plane(0), handler = std::move(handler)](Output output) {
            last->store(tag);
            handler(std::move(output));
        };
    }

    std::unique_ptr<EncoderBackend> inner_;
    std::shared_ptr<std::atomic<Tag>> last_;
};

// `smaller`: as the encoder runs, with its smaller session for pictures in motion while it can't
// keep the rate; otherwise every picture at the full size.
MotionCost motionCost(Codec codec, const std::vector<PixelBuffer>& pictures, bool smaller = true) {
    MotionCost cost;
    const auto last = std::make_shared<std::atomic<TaggedBackend::Tag>>(nullptr);
    VideoEncoder::Environment environment;
    const auto tagged = [last](bool companion) {
        return [last, companion](Codec c, int w, int h, bool lowLatency) -> std::unique_ptr<EncoderBackend> {
            auto inner = c == Codec::h264 ? X264Backend::make(w, h, lowLatency, companion)
                                          : X265Backend::make(w, h, lowLatency, companion);
            return inner ? std::make_unique<TaggedBackend>(std::move(inner), last) : nullptr;
        };
    };
    environment.makeBackend = tagged(false);
    environment.makeSmallBackend = smaller
                                       ? EncoderBackendFactory(tagged(true))
                                       : EncoderBackendFactory([](Codec, int, int, bool) { return nullptr; });
    auto encoder = VideoEncoder::make(GlassMotion::width, GlassMotion::height, 60, codec, "balanced",
                                      std::nullopt, environment);
    if (!encoder) {
        return cost;
    }
    struct Delivered {
        std::optional<VideoConfig> config;
        Bytes data;
        bool isKey = false;
        TaggedBackend::Tag source = nullptr;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivered> delivered;
    encoder->onEncoded = [&](std::optional<VideoConfig> config, Bytes data, bool isKey) {
        std::lock_guard lock(mutex);
        delivered.push_back({std::move(config), std::move(data), isKey, last->load()});
        changed.notify_all();
    };
    // Each picture as soon as the one before came out, refinements of the one before included:
    // pictures in quick succession.
    const std::size_t warm = 10;
    double encodeMs = 0, cpu = 0, bytes = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const double cpuBefore = processCPU();
        const auto start = Clock::now();
        encoder->encode(pictures[i], true);
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] {
                return !delivered.empty() && delivered.back().source == pictures[i].plane(0);
            })) {
            std::fprintf(stderr, "glass motion: no output for picture %zu\n", i);
            return cost;
        }
        if (i >= warm) {
            encodeMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            cpu += processCPU() - cpuBefore;
            bytes += double(delivered.back().data.size());
        }
    }
    const double counted = double(pictures.size() - warm);
    cost.encodeMs = encodeMs / counted;
    cost.cpuMs = cpu * 1000 / counted;
    cost.bytes = bytes / counted;
    // Then the viewer's decoder on every output in order, each picture's own measured against it.
    VideoDecoder decoder;
    std::map<TaggedBackend::Tag, const PixelBuffer*> sources;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        sources[pictures[i].plane(0)] = &pictures[i];
    }
    double decodeMs = 0, psnr = 0;
    int decoded = 0;
    std::size_t fresh = 0;
    std::vector<std::uint8_t> scaled;
    for (std::size_t k = 0; k < delivered.size(); ++k) {
        const Delivered& out = delivered[k];
        const bool mine = k + 1 == delivered.size() || delivered[k + 1].source != out.source;
        const PixelBuffer& source = *sources.at(out.source);
        const bool counted = mine && fresh++ >= warm;
        if (out.config && !decoder.configure(*out.config)) {
            std::fprintf(stderr, "glass motion: the decoder refused the configuration\n");
            return cost;
        }
        const auto start = Clock::now();
        const auto outcome = decoder.decode(out.data, out.isKey, [&](const VideoDecoder::PlaneView& view) {
            if (!counted) {
                return;
            }
            decodeMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // A smaller picture as the viewer shows it: scaled up to the window's size.
            const std::uint8_t* shown = view.planes[0];
            int shownStride = view.strides[0];
            if (view.width != source.width() || view.height != source.height()) {
                scaled.resize(std::size_t(source.width()) * source.height());
                libyuv::ScalePlane(view.planes[0], view.strides[0], view.width, view.height, scaled.data(),
                                   source.width(), source.width(), source.height(), libyuv::kFilterBilinear);
                shown = scaled.data();
                shownStride = source.width();
            }
            psnr += lumaPsnr(shown, shownStride, source, wholeOf(source));
            ++decoded;
        });
        if (outcome != VideoDecoder::Outcome::picture) {
            std::fprintf(stderr, "glass motion: output %zu did not decode\n", k);
            return cost;
        }
    }
    if (decoded == 0) {
        return cost;
    }
    cost.decodeMs = decodeMs / decoded;
    cost.psnrDb = psnr / decoded;
    return cost;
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
    // The viewer's first window: what a small change and motion cost per quality, ours against
    // ffmpeg driving the same library with the same settings on the same pictures; and x264 alone by
    // preset and thread count.
    for (const bool motion : {false, true}) {
        const char* workload = motion ? "motion" : "small";
        if (!only.empty() && only != workload && only != "glass") {
            continue;
        }
        const auto i420 = glassFrames(motion);
        const FrameFile file(i420);
        const int shareThreads =
            X264Backend::threadCount(static_cast<int>(std::thread::hardware_concurrency()), 1);
        const auto describe = [&](const char* preset, const char* drive, int threads, const Cost& cost) {
            std::fprintf(stderr,
                         "x264 2048x1152 %s, %s, %s, %d threads: %.2f ms, %.2f ms CPU, %.0f B, PSNR %.2f dB, "
                         "SSIM %.4f per frame, %d frames held back\n",
                         workload, preset, drive, threads, cost.wallMs, cost.cpuMs, cost.bytes, cost.psnrDb,
                         cost.ssim, cost.delayed);
        };
        for (const char* preset : {"ultrafast", "superfast", "veryfast", "faster", "fast"}) {
            const std::string n = std::string("x264_") + workload + "_" + preset + "_2048x1152";
            for (const int threads : {1, 2, 4, 6}) {
                const Cost cost = x264Cost(i420, preset, threads, Drive::asOurs);
                describe(preset, "slices", threads, cost);
                if (threads == shareThreads) {
                    bench(n + "_ms_per_frame", cost.wallMs, "ms");
                    bench(n + "_cpu_ms_per_frame", cost.cpuMs, "ms");
                    bench(n + "_psnr", cost.psnrDb, "dB");
                    bench(n + "_ssim", cost.ssim, "ratio");
                    bench(n + "_bytes_per_frame", cost.bytes, "B");
                }
            }
            const Cost flagged = x264Cost(i420, preset, shareThreads, Drive::asOurs, true);
            describe(preset, "slices, unchanged blocks flagged", shareThreads, flagged);
            bench(n + "_flagged_ms_per_frame", flagged.wallMs, "ms");
            bench(n + "_flagged_cpu_ms_per_frame", flagged.cpuMs, "ms");
            bench(n + "_flagged_psnr", flagged.psnrDb, "dB");
            describe(preset, "frame threads", shareThreads,
                     x264Cost(i420, preset, shareThreads, Drive::frameThreads));
        }
        for (const char* quality : {"speed", "balanced", "quality"}) {
            const Config c{2048, 1152, Codec::h264, quality};
            const Cost ours = ourCost(quality, i420);
            const Theirs theirs = runFFmpeg(c, file);
            const std::string n = std::string(workload) + "_" + quality + "_2048x1152";
            std::fprintf(stderr, "%s: ours %.2f ms (%.2f ms CPU), ffmpeg %.2f ms (%.2f ms CPU) per frame\n",
                         n.c_str(), ours.wallMs, ours.cpuMs, theirs.secondsPerFrame * 1000,
                         theirs.cpuPerFrame * 1000);
            bench("encoder_" + n + "_ms_per_frame", ours.wallMs, "ms");
            bench("encoder_" + n + "_cpu_ms_per_frame", ours.cpuMs, "ms");
            bench("ffmpeg_" + n + "_ms_per_frame", theirs.secondsPerFrame * 1000, "ms");
            bench("ffmpeg_" + n + "_cpu_ms_per_frame", theirs.cpuPerFrame * 1000, "ms");
            bench("encoder_" + n + "_vs_ffmpeg",
                  theirs.secondsPerFrame > 0 ? ours.wallMs / (theirs.secondsPerFrame * 1000) : 0, "ratio");
            bench("encoder_" + n + "_cpu_vs_ffmpeg",
                  theirs.cpuPerFrame > 0 ? ours.cpuMs / (theirs.cpuPerFrame * 1000) : 0, "ratio");
        }
    }
    // What a change costs our encoder by its size, on the viewer's first window: the analysis the
    // encoder chooses by the share of blocks that changed, beside the fastest and the quick one held
    // for every fresh picture, the measurement that share's threshold rests on. The blocks that
    // changed: 64 × 64, 0.2 %; 240 × 160, 1.7 %; 600 × 400, 11 %; 1024 × 576, 25 %; 1536 × 864, 56 %.
    if (only.empty() || only == "change") {
        const std::pair<int, int> changes[] = {{64, 64}, {240, 160}, {600, 400}, {1024, 576}, {1536, 864}};
        std::map<int, double> chosenMs;  // by width
        const int threads =
            X264Backend::threadCount(static_cast<int>(std::thread::hardware_concurrency()), 1);
        for (const auto& [w, h] : changes) {
            const auto i420 = glassFrames(false, w, h);
            const Cost chosen = ourCost("balanced", i420);
            const Cost least = ourCost("balanced", i420, Analysis::least);
            const Cost quick = ourCost("balanced", i420, Analysis::quick);
            const Region region{(2048 - w) / 2, (1152 - h) / 2, w, h};
            // x264 alone with each analysis the encoder uses for a fresh picture, without and with
            // the blocks that stayed flagged: what the flags save, and what the change looks like.
            for (const char* preset : {"ultrafast", "superfast"}) {
                const std::string m =
                    "x264_change_" + std::to_string(w) + "x" + std::to_string(h) + "_" + preset + "_analysis";
                const Cost alone = x264Cost(i420, preset, threads, Drive::analysisOnly, false, region);
                const Cost flagged = x264Cost(i420, preset, threads, Drive::analysisOnly, true, region);
                std::fprintf(stderr,
                             "x264 2048x1152 %dx%d change, veryfast with %s analysis, %d threads: %.2f ms, "
                             "%.2f ms CPU, %.0f B, change PSNR %.2f dB per frame; unchanged blocks flagged: "
                             "%.2f ms, %.2f ms CPU, %.0f B, change PSNR %.2f dB\n",
                             w, h, preset, threads, alone.wallMs, alone.cpuMs, alone.bytes,
                             alone.regionPsnrDb, flagged.wallMs, flagged.cpuMs, flagged.bytes,
                             flagged.regionPsnrDb);
                for (const auto& [name, cost] : {std::pair{m, alone}, std::pair{m + "_flagged", flagged}}) {
                    bench(name + "_ms_per_frame", cost.wallMs, "ms");
                    bench(name + "_cpu_ms_per_frame", cost.cpuMs, "ms");
                    bench(name + "_change_psnr", cost.regionPsnrDb, "dB");
                    bench(name + "_bytes_per_frame", cost.bytes, "B");
                }
                bench(m + "_flagged_vs_unflagged", alone.wallMs > 0 ? flagged.wallMs / alone.wallMs : 0,
                      "ratio");
                // What the library's own rate control costs the change: its whole-picture look-ahead.
                const Cost constant =
                    x264Cost(i420, preset, threads, Drive::analysisOnly, true, region, true);
                std::fprintf(stderr,
                             "x264 2048x1152 %dx%d change, %s analysis, flagged, at one quantiser: %.2f ms, "
                             "%.2f ms CPU per frame\n",
                             w, h, preset, constant.wallMs, constant.cpuMs);
                bench(m + "_flagged_constant_quantiser_ms_per_frame", constant.wallMs, "ms");
                bench(m + "_flagged_constant_quantiser_vs_average_rate",
                      flagged.wallMs > 0 ? constant.wallMs / flagged.wallMs : 0, "ratio");
            }
            const std::string n = "encoder_change_" + std::to_string(w) + "x" + std::to_string(h);
            std::fprintf(stderr,
                         "%s on 2048x1152 balanced: chosen %.2f ms (%.2f ms CPU), fastest analysis %.2f ms "
                         "(%.2f), quick %.2f ms (%.2f) per frame\n",
                         n.c_str(), chosen.wallMs, chosen.cpuMs, least.wallMs, least.cpuMs, quick.wallMs,
                         quick.cpuMs);
            chosenMs[w] = chosen.wallMs;
            bench(n + "_encode_ms", chosen.wallMs, "ms");
            bench(n + "_encode_cpu_ms", chosen.cpuMs, "ms");
            bench(n + "_fastest_analysis_ms", least.wallMs, "ms");
            bench(n + "_quick_analysis_ms", quick.wallMs, "ms");
            bench(n + "_fastest_vs_quick_analysis", quick.wallMs > 0 ? least.wallMs / quick.wallMs : 0,
                  "ratio");
        }
        bench("encoder_change_600x400_vs_64x64", chosenMs[64] > 0 ? chosenMs[600] / chosenMs[64] : 0,
              "ratio");
        // A change of one colour is easy to analyse however large; a window in motion is the large
        // change where the analysis shows.
        const auto motion = glassFrames(true);
        for (const char* preset : {"ultrafast", "superfast"}) {
            const Cost alone = x264Cost(motion, preset, threads, Drive::analysisOnly);
            std::fprintf(
                stderr,
                "x264 2048x1152 motion, veryfast with %s analysis, %d threads: %.2f ms, %.2f ms CPU, "
                "%.0f B, PSNR %.2f dB per frame\n",
                preset, threads, alone.wallMs, alone.cpuMs, alone.bytes, alone.psnrDb);
            const std::string m = std::string("x264_change_motion_") + preset + "_analysis";
            bench(m + "_ms_per_frame", alone.wallMs, "ms");
            bench(m + "_psnr", alone.psnrDb, "dB");
            bench(m + "_bytes_per_frame", alone.bytes, "B");
        }
    }
    // The glass bench's motion through our encoder, H.264 and HEVC on the same pictures, and the
    // viewer's decoder after it: what the glass bench's HEVC motion figures rest on.
    if (only == "glass_motion") {
        const std::vector<PixelBuffer> pictures = GlassMotion::pictures(100);
        std::map<Codec, MotionCost> costs;
        for (const Codec codec : {Codec::h264, Codec::hevc}) {
            // Every picture at the full size first, for what the smaller pictures cost a frame.
            const MotionCost full = motionCost(codec, pictures, false);
            const std::string f = "encoder_glass_motion_full_size_" + std::string(codecName(codec));
            bench(f + "_encode_ms", full.encodeMs, "ms");
            bench(f + "_decode_ms", full.decodeMs, "ms");
            bench(f + "_psnr", full.psnrDb, "dB");
            const MotionCost cost = motionCost(codec, pictures);
            costs[codec] = cost;
            std::fprintf(stderr,
                         "%s glass motion 2048x1152: encode %.2f ms, %.2f ms CPU, %.0f B, decode %.2f ms, "
                         "PSNR %.2f dB per frame\n",
                         std::string(codecName(codec)).c_str(), cost.encodeMs, cost.cpuMs, cost.bytes,
                         cost.decodeMs, cost.psnrDb);
            const std::string n = "encoder_glass_motion_" + std::string(codecName(codec));
            bench(n + "_encode_ms", cost.encodeMs, "ms");
            bench(n + "_cpu_ms", cost.cpuMs, "ms");
            bench(n + "_bytes_per_frame", cost.bytes, "B");
            bench(n + "_decode_ms", cost.decodeMs, "ms");
            bench(n + "_psnr", cost.psnrDb, "dB");
        }
        const MotionCost& h264 = costs[Codec::h264];
        const MotionCost& hevc = costs[Codec::hevc];
        bench("encoder_glass_motion_hevc_vs_h264_encode",
              h264.encodeMs > 0 ? hevc.encodeMs / h264.encodeMs : 0, "ratio");
        bench("encoder_glass_motion_hevc_vs_h264_decode",
              h264.decodeMs > 0 ? hevc.decodeMs / h264.decodeMs : 0, "ratio");
    }
    // x265 alone on the glass bench's motion at capture's pace, frames in flight one (the
    // zero-latency session the host runs) and more: what frame threads would give motion.
    if (only == "hevc_frame_threads") {
        const std::vector<PixelBuffer> pictures = GlassMotion::pictures(150);
        std::map<int, PacedCost> paced;
        for (const int frameThreads : {1, 2, 3}) {
            const PacedCost cost = x265Paced(pictures, frameThreads, 24);
            paced[frameThreads] = cost;
            std::fprintf(stderr,
                         "x265 glass motion 2048x1152 at 60 pictures/s, %d frames in flight: %.1f shown/s, "
                         "median lag %.1f ms, PSNR %.2f dB\n",
                         frameThreads, cost.fps, cost.lagMs, cost.psnrDb);
            const std::string n = "x265_glass_motion_frame_threads_" + std::to_string(frameThreads);
            bench(n + "_fps", cost.fps, "fps");
            bench(n + "_lag_ms", cost.lagMs, "ms");
            bench(n + "_psnr", cost.psnrDb, "dB");
        }
        {
            const PacedCost cost = x265Paced(pictures, 2, 24, true);
            std::fprintf(stderr,
                         "x265, 2 frames in flight, flushed whenever no newer picture waits: %.1f shown/s, "
                         "median lag %.1f ms\n",
                         cost.fps, cost.lagMs);
            bench("x265_glass_motion_frame_threads_2_flushed_fps_vs_1",
                  paced[1].fps > 0 ? cost.fps / paced[1].fps : 0, "ratio");
            bench("x265_glass_motion_frame_threads_2_flushed_lag_vs_1",
                  paced[1].lagMs > 0 ? cost.lagMs / paced[1].lagMs : 0, "ratio");
        }
        for (const int frameThreads : {2, 3}) {
            const std::string n = "x265_glass_motion_frame_threads_" + std::to_string(frameThreads);
            bench(n + "_fps_vs_1", paced[1].fps > 0 ? paced[frameThreads].fps / paced[1].fps : 0, "ratio");
            bench(n + "_lag_vs_1", paced[1].lagMs > 0 ? paced[frameThreads].lagMs / paced[1].lagMs : 0,
                  "ratio");
        }
    }
    // x265 alone on the viewer's first window by preset and worker threads: with its own
    // average-rate control, and at one quantiser (the average-rate run's mean) with the preset as
    // it is and as the encoder opens it. What the encoder's choices for HEVC rest on.
    if (only == "hevc") {
        const int cores = static_cast<int>(std::thread::hardware_concurrency());
        for (const bool motion : {false, true}) {
            const char* workload = motion ? "motion" : "small";
            const auto i420 = glassFrames(motion);
            const Region region = motion ? Region{256, 144, 1536, 864} : Region{784, 416, 480, 320};
            for (const char* preset : {"ultrafast", "superfast", "veryfast"}) {
                for (const int pool : {0, 4}) {
                    const X265Cost average = x265Cost(i420, preset, X265Drive::averageRate, pool, 0, region);
                    const int qp = static_cast<int>(std::lround(average.qp));
                    const std::pair<const char*, X265Cost> runs[] = {
                        {"average_rate", average},
                        {"constant_quantiser",
                         x265Cost(i420, preset, X265Drive::constantQuantiser, pool, qp, region)},
                        {"as_ours", x265Cost(i420, preset, X265Drive::asOurs, pool, qp, region)}};
                    for (const auto& [drive, run] : runs) {
                        const Cost& cost = run.cost;
                        std::fprintf(
                            stderr,
                            "x265 2048x1152 %s, %s, %s, %d threads: %.2f ms, %.2f ms CPU, %.0f B, qp "
                            "%.1f, PSNR %.2f dB, change PSNR %.2f dB per frame\n",
                            workload, preset, drive, pool == 0 ? cores : pool, cost.wallMs, cost.cpuMs,
                            cost.bytes, run.qp, cost.psnrDb, cost.regionPsnrDb);
                        const std::string n = std::string("x265_") + workload + "_" + preset + "_" + drive +
                                              "_threads_" +
                                              (pool == 0 ? std::string("all") : std::to_string(pool));
                        bench(n + "_ms_per_frame", cost.wallMs, "ms");
                        bench(n + "_cpu_ms_per_frame", cost.cpuMs, "ms");
                        bench(n + "_bytes_per_frame", cost.bytes, "B");
                        bench(n + "_change_psnr", cost.regionPsnrDb, "dB");
                    }
                    const std::string m = std::string("x265_") + workload + "_" + preset + "_threads_" +
                                          (pool == 0 ? std::string("all") : std::to_string(pool));
                    bench(m + "_constant_quantiser_cpu_vs_average_rate",
                          average.cost.cpuMs > 0 ? runs[1].second.cost.cpuMs / average.cost.cpuMs : 0,
                          "ratio");
                    bench(m + "_as_ours_cpu_vs_constant_quantiser",
                          runs[1].second.cost.cpuMs > 0
                              ? runs[2].second.cost.cpuMs / runs[1].second.cost.cpuMs
                              : 0,
                          "ratio");
                }
            }
        }
    }
    const std::pair<int, int> sizes[] = {{1920, 1080}, {2560, 1440}};
    for (const auto& [width, height] : sizes) {
        if (only == "glass" || only == "small" || only == "motion" || only == "change" || only == "hevc" ||
            only == "glass_motion") {
            break;
        }
        const auto frames = movingFrames(width, height);
        const auto i420 = asI420(frames);
        const FrameFile file(i420);
        if (width == 1920 && (only.empty() || only == "threads")) {
            for (const int threads : {1, 2, 4, 6, 8, 0}) {
                const double ms = x264MillisPerFrame(i420, threads);
                const std::string label = threads == 0 ? "auto" : std::to_string(threads);
                std::fprintf(stderr, "x264 1080p speed, %s threads: %.2f ms/frame\n", label.c_str(), ms);
                bench("x264_h264_speed_1920x1080_ms_per_frame_threads_" + label, ms, "ms");
            }
        }
        if (width == 1920 && (only.empty() || only == "cut")) {
            const RateCut cut = runRateCut(frames);
            std::fprintf(stderr, "hevc tenfold cut: %.0f B/frame before, %.0f after, %d key frames after\n",
                         cut.bytesBefore, cut.bytesAfter, cut.keyFramesAfter);
            bench("encoder_hevc_rate_cut_frame_bytes_before", cut.bytesBefore, "B");
            bench("encoder_hevc_rate_cut_frame_bytes_after", cut.bytesAfter, "B");
            bench("encoder_hevc_rate_cut_after_vs_before",
                  cut.bytesBefore > 0 ? cut.bytesAfter / cut.bytesBefore : 0, "ratio");
            bench("encoder_hevc_rate_cut_key_frames_after", cut.keyFramesAfter, "frames");
        }
        for (const Codec codec : {Codec::h264, Codec::hevc}) {
            for (const char* quality : {"speed", "balanced", "quality"}) {
                const Config c{width, height, codec, quality};
                if (name(c).find(only) == std::string::npos) {
                    continue;
                }
                const Ours ours = runOurs(c, frames, i420);
                const Theirs theirs = runFFmpeg(c, file);
                const std::string n = name(c);
                std::fprintf(
                    stderr,
                    "%s: ours %.2f ms/frame, ffmpeg %.2f ms/frame; paced latency median/p95 %.2f/%.2f ms, "
                    "%d out, %d replaced; one inside: %.2f/%.2f ms, %d out, %d replaced\n",
                    n.c_str(), ours.secondsPerFrame * 1000, theirs.secondsPerFrame * 1000,
                    ours.twoInside.medianMs, ours.twoInside.p95Ms, ours.twoInside.outputs,
                    ours.twoInside.replaced, ours.oneInside.medianMs, ours.oneInside.p95Ms,
                    ours.oneInside.outputs, ours.oneInside.replaced);
                bench("encoder_" + n + "_fps", ours.secondsPerFrame > 0 ? 1 / ours.secondsPerFrame : 0,
                      "fps");
                bench("encoder_" + n + "_latency_median", ours.twoInside.medianMs, "ms");
                bench("encoder_" + n + "_latency_p95", ours.twoInside.p95Ms, "ms");
                bench("encoder_" + n + "_paced_60fps_outputs_of_90", ours.twoInside.outputs, "frames");
                bench("encoder_" + n + "_paced_60fps_replaced_of_90", ours.twoInside.replaced, "frames");
                bench("encoder_" + n + "_one_inside_latency_median", ours.oneInside.medianMs, "ms");
                bench("encoder_" + n + "_one_inside_paced_60fps_outputs_of_90", ours.oneInside.outputs,
                      "frames");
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
