// Glass to glass on the shape a user meets: the host's 2560×1440 X server shown in the viewer's
// default window (80 %: 2048×1152) on a second X server, so the host never captures the viewer.
// Pixels are read back from the viewer's X server, as a camera on the screen would see them.
// TigerVNC (x0vncserver on the host's display, its viewer on the viewer's) runs the same work in
// the same run, just before ours each time:
//   small   a 600×400 rectangle takes a random colour every 100–133 ms
//   motion  a 1920×1080 window is repainted every frame at 60 fps (a scrolling picture) with a
//           frame number drawn as blocks, which the probe reads back
// each also with `stress-ng --cpu 8` beside. For each: the median and 95th percentile from the
// change to the viewer's screen, and the changes (frames) shown per second. Host CPU is the host
// process's (ours) or x0vncserver's CPU time per shown frame during motion.
//
// Where our time goes comes from the programs' own stage records (PRAVIO_STAGE_LOG), on the
// monotonic clock that this process shares with them: grab (change to grabbed picture), scale
// (grabbed to handed to the encoder), encode (to the encoder's output), network (to the viewer's
// surface), decode (to the converted picture) and present (to the probe seeing it).
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/DisplayScope.h"
#include "support/ToolProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Pravio::Testing::DisplayScope;
using Pravio::Testing::ToolProcess;

constexpr int screenWidth = 2560;
constexpr int screenHeight = 1440;
constexpr std::uint32_t backgroundColour = 0x606060;

// Small: the rectangle and where its colour is read.
constexpr int smallX = 160, smallY = 160, smallWidth = 600, smallHeight = 400;
constexpr int smallChanges = 40;

// Motion: the window, its frame number as 16 blocks (12 bits of number, 4 of check) in a row.
constexpr int motionWidth = 1920, motionHeight = 1080;
constexpr int markerX = 40, markerY = 40, markerBlock = 40, markerBits = 16;
constexpr auto motionWarmUp = 500ms;
constexpr auto motionMeasured = 5s;
constexpr auto frameInterval = std::chrono::microseconds(16667);

double ms(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::int64_t ns(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(
        std::clamp(p * (values.size() - 1) + 0.5, 0.0, static_cast<double>(values.size() - 1)));
    return values[at];
}

bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 40) {
            return false;
        }
    }
    return true;
}

int distance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
    return most;
}

std::uint32_t markerWord(std::uint32_t frame) {
    const std::uint32_t number = frame & 0xFFF;
    const std::uint32_t check = ((number & 0xF) + ((number >> 4) & 0xF) + ((number >> 8) & 0xF) + 5) & 0xF;
    return number | (check << 12);
}

std::optional<std::uint32_t> markerNumber(std::uint32_t word) {
    const std::uint32_t number = word & 0xFFF;
    if (markerWord(number) != word) {
        return std::nullopt;
    }
    return number;
}

void sync(xcb_connection_t* connection) {
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// The host's screen: a background, the small rectangle drawn on it, and the motion window.
class HostScreen {
public:
    explicit HostScreen(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        background_ = window(0, 0, screenWidth, screenHeight, backgroundColour);
        xcb_map_window(connection_, background_);
        motion_ = window(0, 0, motionWidth, motionHeight, 0);
        gc_ = xcb_generate_id(connection_);
        xcb_create_gc(connection_, gc_, background_, 0, nullptr);
        makeScenery();
        sync(connection_);
    }
    ~HostScreen() { xcb_disconnect(connection_); }

    void fillSmall(std::uint32_t rgb) {
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t rect{smallX, smallY, smallWidth, smallHeight};
        xcb_poly_fill_rectangle(connection_, background_, gc_, 1, &rect);
        sync(connection_);
    }

    void showMotion(bool shown) {
        if (shown) {
            xcb_map_window(connection_, motion_);
        } else {
            xcb_unmap_window(connection_, motion_);
        }
        sync(connection_);
    }

    // One frame of motion: the scenery scrolled on by eight pixels a frame, and the number.
    void paintMotion(std::uint32_t frame) {
        const int offset = static_cast<int>((frame * 8) % motionWidth);
        xcb_copy_area(connection_, scenery_, motion_, gc_, static_cast<std::int16_t>(offset), 0, 0, 0,
                      motionWidth, motionHeight);
        const std::uint32_t word = markerWord(frame);
        std::vector<xcb_rectangle_t> white, black;
        for (int bit = 0; bit < markerBits; ++bit) {
            const xcb_rectangle_t block{static_cast<std::int16_t>(markerX + bit * markerBlock),
                                        static_cast<std::int16_t>(markerY), markerBlock, markerBlock};
            ((word >> bit) & 1 ? white : black).push_back(block);
        }
        const std::uint32_t whiteColour = 0xFFFFFF, blackColour = 0;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &whiteColour);
        xcb_poly_fill_rectangle(connection_, motion_, gc_, static_cast<std::uint32_t>(white.size()),
                                white.data());
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &blackColour);
        xcb_poly_fill_rectangle(connection_, motion_, gc_, static_cast<std::uint32_t>(black.size()),
                                black.data());
        sync(connection_);
    }

private:
    xcb_window_t window(int x, int y, int width, int height, std::uint32_t colour) {
        const xcb_window_t id = xcb_generate_id(connection_);
        const std::uint32_t values[] = {colour, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, screen_->root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        return id;
    }

    // Twice the window's width, so a scroll is one copy: soft colour fields with fine detail on
    // them, somewhere between a video and a desktop, the same for both systems.
    void makeScenery() {
        const int width = motionWidth * 2;
        scenery_ = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen_->root_depth, scenery_, screen_->root,
                          static_cast<std::uint16_t>(width), motionHeight);
        std::mt19937 random(7);
        std::vector<std::uint32_t> row(static_cast<std::size_t>(width) * 16);
        for (int top = 0; top < motionHeight; top += 16) {
            for (int y = top; y < top + 16; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Periodic in x over the window's width, so the wrap of the scroll is seamless.
                    const double u = 2 * M_PI * (x % motionWidth) / motionWidth;
                    const double v = 2 * M_PI * y / motionHeight;
                    const int r = int(128 + 90 * std::sin(3 * u + v));
                    const int g = int(128 + 90 * std::sin(2 * u - 2 * v + 1));
                    const int b = int(128 + 90 * std::sin(5 * u + 3 * v + 2));
                    const int grain = int(random() % 24) - 12;
                    const bool stripe = ((x % motionWidth) / 24 + y / 24) % 7 == 0;
                    const auto clamp = [&](int c) { return std::uint32_t(std::clamp(c + grain, 0, 255)); };
                    row[static_cast<std::size_t>(y - top) * width + x] =
                        stripe ? 0xF0F0F0 : (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
                }
            }
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, scenery_, gc_,
                          static_cast<std::uint16_t>(width), 16, 0, static_cast<std::int16_t>(top), 0,
                          screen_->root_depth, static_cast<std::uint32_t>(row.size() * 4),
                          reinterpret_cast<const std::uint8_t*>(row.data()));
        }
    }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_window_t background_ = 0;
    xcb_window_t motion_ = 0;
    xcb_pixmap_t scenery_ = 0;
    xcb_gcontext_t gc_ = 0;
};

// Where the host's screen shows on the viewer's screen.
struct Placement {
    int x = 0, y = 0;
    double scale = 1;
    int at(int hostCoordinate, int origin) const {
        return origin + static_cast<int>(std::lround((hostCoordinate + 0.5) * scale - 0.5));
    }
    int viewerX(int hostX) const { return at(hostX, x); }
    int viewerY(int hostY) const { return at(hostY, y); }
};

// Reads the viewer's screen, as fast as is useful, and keeps what it saw whenever it changed.
class Probe {
public:
    struct Sight {
        Clock::time_point at;
        std::uint32_t value;
    };

    Probe() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~Probe() {
        stop();
        xcb_disconnect(connection_);
    }

    // The colour at one point.
    void watchColour(int x, int y) {
        start([this, x, y] { return strip(x, y, 1).value_or(std::vector<std::uint32_t>{0xFFFFFFFF})[0]; });
    }

    // The frame number of the marker (0xFFFFFFFF where unreadable).
    void watchMarker(const Placement& placement) {
        std::vector<int> centres;
        for (int bit = 0; bit < markerBits; ++bit) {
            centres.push_back(placement.viewerX(markerX + bit * markerBlock + markerBlock / 2));
        }
        const int y = placement.viewerY(markerY + markerBlock / 2);
        start([this, centres, y] {
            const int left = centres.front();
            const auto row = strip(left, y, centres.back() - left + 1);
            if (!row) {
                return 0xFFFFFFFFu;
            }
            std::uint32_t word = 0;
            for (int bit = 0; bit < markerBits; ++bit) {
                const std::uint32_t pixel = (*row)[static_cast<std::size_t>(centres[bit] - left)];
                const int luma = int((pixel >> 16) & 0xFF) + int((pixel >> 8) & 0xFF) + int(pixel & 0xFF);
                if (luma > 3 * 128) {
                    word |= 1u << bit;
                }
            }
            return markerNumber(word).value_or(0xFFFFFFFF);
        });
    }

    std::vector<Sight> stop() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
        return std::move(sights_);
    }

    // The latest value seen since watching began (none before the first).
    std::optional<std::uint32_t> latest() const {
        const std::uint32_t value = latest_.load();
        return value == unseen ? std::nullopt : std::optional<std::uint32_t>(value);
    }

    // Waits until the probe sees a value that `good` accepts.
    template <class Good>
    bool waitFor(Good good, std::chrono::milliseconds timeout) const {
        const auto until = Clock::now() + timeout;
        while (Clock::now() < until) {
            if (const auto value = latest(); value && good(*value)) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

private:
    static constexpr std::uint32_t unseen = 0xFFFFFFFE;

    template <class Read>
    void start(Read read) {
        stop();
        sights_.clear();
        latest_ = unseen;
        running_ = true;
        thread_ = std::thread([this, read] {
            std::uint32_t last = unseen;
            while (running_) {
                const std::uint32_t value = read();
                const auto now = Clock::now();
                if (value != last) {
                    sights_.push_back({now, value});
                    last = value;
                    latest_ = value;
                }
                // A read every half millisecond: finer than a frame, and the viewer's X server is
                // left time for the viewer.
                std::this_thread::sleep_for(500us);
            }
        });
    }

    std::optional<std::vector<std::uint32_t>> strip(int x, int y, int width) {
        auto* reply = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), 1, ~0u),
            nullptr);
        if (!reply) {
            return std::nullopt;
        }
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width));
        const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply));
        std::memcpy(pixels.data(), xcb_get_image_data(reply), std::min(length, pixels.size() * 4));
        free(reply);
        for (auto& pixel : pixels) {
            pixel &= 0xFFFFFF;
        }
        return pixels;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<std::uint32_t> latest_{unseen};
    std::vector<Sight> sights_;
    std::thread thread_;
};

// The CPU time a process has used so far.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One change on the host's screen and when (if ever) the viewer's screen showed it.
struct Change {
    Clock::time_point at;
    std::optional<Clock::time_point> seen;
};

struct Outcome {
    std::vector<Change> changes;
    Clock::duration span{};
    double cpu = 0;  // seconds of the serving process during the work
    std::vector<Probe::Sight> sights;

    std::vector<double> latencies() const {
        std::vector<double> values;
        for (const Change& change : changes) {
            if (change.seen) {
                values.push_back(ms(*change.seen - change.at));
            }
        }
        return values;
    }
    std::size_t shown() const { return latencies().size(); }
    double median() const { return percentile(latencies(), 0.5); }
    double p95() const { return percentile(latencies(), 0.95); }
    double fps() const {
        const double seconds = std::chrono::duration<double>(span).count();
        return seconds > 0 ? shown() / seconds : 0;
    }
};

Outcome runSmall(HostScreen& host, Probe& probe, const Placement& placement, pid_t server) {
    probe.watchColour(placement.viewerX(smallX + smallWidth / 2),
                      placement.viewerY(smallY + smallHeight / 2));
    std::mt19937 random(43);
    std::vector<std::uint32_t> recent{backgroundColour};
    const auto pick = [&] {
        for (;;) {
            const std::uint32_t colour = random() & 0xFFFFFF;
            if (std::all_of(recent.begin(), recent.end(),
                            [&](std::uint32_t c) { return distance(c, colour) > 120; })) {
                recent.push_back(colour);
                if (recent.size() > 4) {
                    recent.erase(recent.begin());
                }
                return colour;
            }
        }
    };
    // Both systems start from a rectangle they show.
    const std::uint32_t first = pick();
    host.fillSmall(first);
    if (!probe.waitFor([&](std::uint32_t seen) { return near(seen, first); }, 30s)) {
        std::fprintf(stderr, "the viewer never showed the first colour\n");
    }
    Outcome outcome;
    std::vector<std::uint32_t> colours;
    const double cpuBefore = cpuSeconds(server);
    const auto began = Clock::now();
    for (int i = 0; i < smallChanges; ++i) {
        const std::uint32_t colour = pick();
        outcome.changes.push_back({Clock::now(), std::nullopt});
        colours.push_back(colour);
        host.fillSmall(colour);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 34));
    }
    // The last change may still be on its way.
    probe.waitFor([&](std::uint32_t seen) { return near(seen, colours.back()); }, 2s);
    outcome.span = Clock::now() - began;
    outcome.cpu = cpuSeconds(server) - cpuBefore;
    outcome.sights = probe.stop();
    const auto& sights = outcome.sights;
    for (std::size_t i = 0; i < outcome.changes.size(); ++i) {
        Change& change = outcome.changes[i];
        for (const auto& sight : sights) {
            if (sight.at >= change.at && sight.at < change.at + 2s && near(sight.value, colours[i])) {
                change.seen = sight.at;
                break;
            }
        }
    }
    return outcome;
}

Outcome runMotion(HostScreen& host, Probe& probe, const Placement& placement, pid_t server) {
    // Drawing reaches only a mapped window.
    host.showMotion(true);
    host.paintMotion(0);
    probe.watchMarker(placement);
    if (!probe.waitFor([](std::uint32_t seen) { return seen == 0; }, 30s)) {
        std::fprintf(stderr, "the viewer never showed the motion window\n");
    }
    std::vector<Clock::time_point> painted;
    const auto began = Clock::now();
    const auto measuredFrom = began + motionWarmUp;
    const auto until = measuredFrom + motionMeasured;
    double cpuBefore = 0;
    bool measuring = false;
    for (std::uint32_t frame = 1;; ++frame) {
        const auto due = began + frame * frameInterval;
        if (due >= until) {
            break;
        }
        std::this_thread::sleep_until(due);
        if (!measuring && Clock::now() >= measuredFrom) {
            measuring = true;
            cpuBefore = cpuSeconds(server);
        }
        painted.push_back(Clock::now());
        host.paintMotion(frame);
    }
    Outcome outcome;
    outcome.cpu = cpuSeconds(server) - cpuBefore;
    outcome.span = motionMeasured;
    // Pictures still on their way are waited for a little.
    std::this_thread::sleep_for(300ms);
    outcome.sights = probe.stop();
    const auto& sights = outcome.sights;
    host.showMotion(false);
    std::map<std::uint32_t, Clock::time_point> firstSeen;
    for (const auto& sight : sights) {
        if (sight.value <= 0xFFF && !firstSeen.contains(sight.value)) {
            firstSeen[sight.value] = sight.at;
        }
    }
    for (std::size_t i = 0; i < painted.size(); ++i) {
        if (painted[i] < measuredFrom) {
            continue;
        }
        Change change{painted[i], std::nullopt};
        const auto number = static_cast<std::uint32_t>(i + 1) & 0xFFF;
        if (const auto found = firstSeen.find(number);
            found != firstSeen.end() && found->second >= painted[i]) {
            change.seen = found->second;
        }
        outcome.changes.push_back(change);
    }
    return outcome;
}

// The programs' stage records, by stage, in order of their start.
struct Record {
    std::int64_t start = 0, end = 0;
    std::uint64_t tag = 0;
};
using Records = std::map<std::string, std::vector<Record>>;

void readRecords(const std::filesystem::path& path, Records& into) {
    std::ifstream file(path);
    std::string stage;
    Record record;
    while (file >> stage >> record.start >> record.end >> record.tag) {
        into[stage].push_back(record);
    }
}

Records readRecords(const std::vector<std::filesystem::path>& paths) {
    Records records;
    for (const auto& path : paths) {
        readRecords(path, records);
    }
    for (auto& [stage, list] : records) {
        std::sort(list.begin(), list.end(),
                  [](const Record& a, const Record& b) { return a.start < b.start; });
    }
    return records;
}

// The latest record of a stage that ended by `until` (or, `byStart`, began by it) and carries
// `tag`, when given.
const Record* lastUntil(const Records& records, const char* stage, std::int64_t until,
                        std::optional<std::uint64_t> tag = std::nullopt, bool byStart = false) {
    const auto found = records.find(stage);
    if (found == records.end()) {
        return nullptr;
    }
    const auto& list = found->second;
    auto it = std::upper_bound(list.begin(), list.end(), until,
                               [](std::int64_t value, const Record& record) { return value < record.start; });
    for (int looked = 0; it != list.begin() && looked < 256; ++looked) {
        --it;
        if ((byStart || it->end <= until) && (!tag || it->tag == *tag)) {
            return &*it;
        }
    }
    return nullptr;
}

const char* const stageNames[] = {"grab", "scale", "encode", "network", "decode", "present"};

// The stages of every change the viewer showed, followed back from the moment the probe saw it:
// the picture on the screen is the last one the viewer drew before, drawn from the last picture
// converted before that, decoded from a frame of a size the host sent, which the encoder made from
// the pixels the capture handed it. Medians in ms.
std::map<std::string, double> stages(const Outcome& outcome, const Records& records) {
    std::map<std::string, std::vector<double>> spans;
    for (const Change& change : outcome.changes) {
        if (!change.seen) {
            continue;
        }
        const std::int64_t at = ns(change.at);
        const std::int64_t seen = ns(*change.seen);
        const Record* painted = lastUntil(records, "paint", seen);
        if (const Record* put = lastUntil(records, "put", seen);
            put && (!painted || put->end > painted->end)) {
            painted = put;
        }
        const Record* convert = painted ? lastUntil(records, "convert", painted->start) : nullptr;
        // The conversion runs inside the decode that made its picture.
        const Record* decode =
            convert ? lastUntil(records, "decode", convert->start, std::nullopt, true) : nullptr;
        const Record* fed = decode ? lastUntil(records, "fed", decode->start, decode->tag) : nullptr;
        const Record* sent = fed ? lastUntil(records, "sent", fed->start, fed->tag) : nullptr;
        const Record* encode = sent ? lastUntil(records, "encode", sent->start) : nullptr;
        const Record* handed = encode ? lastUntil(records, "handed", encode->start, encode->tag) : nullptr;
        const Record* grab = handed ? lastUntil(records, "grab", handed->start) : nullptr;
        if (!grab || grab->end < at) {
            continue;
        }
        const double milli = 1e-6;
        spans["grab"].push_back((grab->end - at) * milli);
        spans["scale"].push_back((handed->start - grab->end) * milli);
        spans["encode"].push_back((sent->start - handed->start) * milli);
        spans["network"].push_back((fed->start - sent->start) * milli);
        spans["decode"].push_back((convert->end - fed->start) * milli);
        spans["present"].push_back((seen - convert->end) * milli);
        spans["viewer_convert"].push_back((convert->end - convert->start) * milli);
        spans["encoder_run"].push_back((encode->end - encode->start) * milli);
        spans["grab_run"].push_back((grab->end - grab->start) * milli);
    }
    std::map<std::string, double> medians;
    for (const auto& [name, values] : spans) {
        medians[name] = percentile(values, 0.5);
    }
    medians["followed"] = spans.empty() ? 0 : static_cast<double>(spans.begin()->second.size());
    // The viewer's paint, over every paint of the work.
    std::vector<double> paints;
    if (const auto found = records.find("paint"); found != records.end() && !outcome.changes.empty()) {
        const std::int64_t from = ns(outcome.changes.front().at);
        const std::int64_t to = ns(outcome.changes.back().at);
        for (const Record& record : found->second) {
            if (record.start >= from && record.start <= to) {
                paints.push_back((record.end - record.start) * 1e-6);
            }
        }
    }
    medians["viewer_paint"] = percentile(paints, 0.5);
    return medians;
}

std::optional<std::string> lineAfter(const std::string& text, const std::string& prefix) {
    const auto at = text.rfind(prefix);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto end = text.find('\n', at);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return text.substr(at + prefix.size(), end - at - prefix.size());
}

// TigerVNC's viewer for one piece of work: started, found, moved to the top left.
class TigerViewer {
public:
    explicit TigerViewer(int port)
        : process_({"xtigervncviewer", "-SecurityTypes", "None", "127.0.0.1::" + std::to_string(port)}) {}

    std::optional<Placement> place() {
        ToolProcess search({"xdotool", "search", "--sync", "--onlyvisible", "--name", "TigerVNC"});
        if (!search.waitForExit(30s)) {
            return std::nullopt;
        }
        const std::string found = search.output();
        if (found.empty() || !std::isdigit(static_cast<unsigned char>(found[0]))) {
            return std::nullopt;
        }
        const auto window = static_cast<xcb_window_t>(std::stoul(found.substr(0, found.find('\n'))));
        ToolProcess({"xdotool", "windowmove", "--sync", std::to_string(window), "0", "0"}).waitForExit(10s);
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        auto* reply = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
        std::optional<Placement> placement;
        if (reply) {
            placement = Placement{reply->dst_x, reply->dst_y, 1.0};
            free(reply);
        }
        xcb_disconnect(connection);
        return placement;
    }

private:
    ToolProcess process_;
};

struct Result {
    Outcome theirs, ours;
    std::map<std::string, double> stages;
};

std::optional<std::string> startHostDisplay(std::unique_ptr<ToolProcess>& server) {
    server = std::make_unique<ToolProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                 std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24",
                                 "-nolisten", "tcp", "+extension", "RANDR", "+extension", "COMPOSITE"});
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
        // The display's number is a line of its own among whatever else the server says.
        std::istringstream lines(server->output());
        for (std::string line; std::getline(lines, line) && !lines.eof();) {
            if (!line.empty() &&
                std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return ":" + line;
            }
        }
        server->waitForOutput("\n", 100ms);
    }
    return std::nullopt;
}

}  // namespace

// Arguments, for looking closer: "small" or "motion" runs only that work, "--unloaded" leaves out the
// runs beside stress-ng, "--keep" keeps the stage records and names their folder.
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto given = [&](const std::string& word) {
        return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
    };
    const auto home = std::filesystem::temp_directory_path() / ("pravio-glass-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    const auto hostStages = home / "host.stages";
    const auto viewerStages = home / "viewer.stages";

    std::unique_ptr<ToolProcess> hostServer;
    const auto hostDisplay = startHostDisplay(hostServer);
    if (!hostDisplay) {
        std::fprintf(stderr, "no host X server: %s\n", hostServer->output().c_str());
        return 1;
    }
    HostScreen screen(*hostDisplay);

    std::unique_ptr<ToolProcess> host;
    std::unique_ptr<ToolProcess> vncServer;
    const int vncPort = 20000 + ::getpid() % 20000;
    {
        DisplayScope scope(*hostDisplay);
        ::setenv("XDG_DATA_HOME", (home / "host-data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "host-config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / "host-state").c_str(), 1);
        ::setenv("PRAVIO_PORT", "0", 1);
        ::setenv("PRAVIO_STAGE_LOG", hostStages.c_str(), 1);
        host = std::make_unique<ToolProcess>(std::vector<std::string>{PRAVIO_BENCH_HOST});
        ::unsetenv("PRAVIO_STAGE_LOG");
        // x0vncserver's own program, not its wrapper script, so its CPU time is its own.
        vncServer = std::make_unique<ToolProcess>(
            std::vector<std::string>{"X0tigervnc", "-display", *hostDisplay, "-SecurityTypes", "None",
                                     "-localhost", "-rfbport", std::to_string(vncPort)});
    }
    if (!host->waitForOutput("PORT ", 30s) || !lineAfter(host->output(), "PORT ")) {
        std::fprintf(stderr, "the host never listened: %s\n", host->output().c_str());
        return 1;
    }
    const std::string port = *lineAfter(host->output(), "PORT ");

    ::setenv("XDG_DATA_HOME", (home / "viewer-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "viewer-config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "viewer-state").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("PRAVIO_STAGE_LOG", viewerStages.c_str(), 1);
    ToolProcess viewer({PRAVIO_BENCH_VIEWER, home.string(), port});
    ::unsetenv("PRAVIO_STAGE_LOG");
    if (!viewer.waitForOutput("PAIRING", 30s) || !host->waitForOutput("PAIRING ", 30s)) {
        std::fprintf(stderr, "no pairing: %s\n%s\n", viewer.output().c_str(), host->output().c_str());
        return 1;
    }
    viewer.write("code " + *lineAfter(host->output(), "PAIRING ") + "\n");
    if (!viewer.waitForOutput("CONNECTED", 30s)) {
        std::fprintf(stderr, "not connected: %s\n", viewer.output().c_str());
        return 1;
    }

    Probe probe;
    int opened = 0;
    const auto ourPlacement = [&]() -> std::optional<Placement> {
        viewer.write("open\n");
        ++opened;
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            std::istringstream lines(viewer.output());
            std::vector<Placement> shown;
            for (std::string line; std::getline(lines, line) && !lines.eof();) {
                std::istringstream fields(line);
                std::string word;
                Placement placement;
                int width = 0, height = 0;
                if (fields >> word >> placement.x >> placement.y >> width >> height && word == "SHOWN") {
                    placement.scale = static_cast<double>(width) / screenWidth;
                    shown.push_back(placement);
                }
            }
            if (static_cast<int>(shown.size()) >= opened) {
                return shown.back();
            }
            viewer.waitForOutput("\n", 50ms);
        }
        return std::nullopt;
    };
    int closed = 0;
    const auto closeOurs = [&] {
        viewer.write("close\n");
        ++closed;
        const auto until = Clock::now() + 10s;
        while (Clock::now() < until) {
            const std::string text = viewer.output();
            int count = 0;
            for (auto at = text.find("CLOSED"); at != std::string::npos; at = text.find("CLOSED", at + 1)) {
                ++count;
            }
            if (count >= closed) {
                return;
            }
            viewer.waitForOutput("\n", 50ms);
        }
    };

    using Work = Outcome (*)(HostScreen&, Probe&, const Placement&, pid_t);
    const auto runBoth = [&](Work work, const char* name) -> std::optional<Result> {
        Result result;
        {
            TigerViewer tiger(vncPort);
            const auto placement = tiger.place();
            if (!placement) {
                std::fprintf(stderr, "%s: no TigerVNC window\n", name);
                return std::nullopt;
            }
            result.theirs = work(screen, probe, *placement, vncServer->pid());
        }
        const auto placement = ourPlacement();
        if (!placement) {
            std::fprintf(stderr, "%s: our window never showed a picture: %s\n", name,
                         viewer.output().c_str());
            return std::nullopt;
        }
        result.ours = work(screen, probe, *placement, host->pid());
        if (given("--keep")) {
            std::ofstream kept(home / (std::string(name) + ".sights"));
            for (const Change& change : result.ours.changes) {
                kept << "change " << ns(change.at) << " " << (change.seen ? ns(*change.seen) : 0) << "\n";
            }
            for (const auto& sight : result.ours.sights) {
                kept << "sight " << ns(sight.at) << " " << sight.value << "\n";
            }
        }
        closeOurs();
        result.stages = stages(result.ours, readRecords({hostStages, viewerStages}));
        std::printf(
            "%s: TigerVNC median %.1f ms, p95 %.1f ms, %.1f shown/s (%zu of %zu); Pravio median %.1f ms, "
            "p95 %.1f ms, %.1f shown/s (%zu of %zu); stages followed for %.0f\n",
            name, result.theirs.median(), result.theirs.p95(), result.theirs.fps(), result.theirs.shown(),
            result.theirs.changes.size(), result.ours.median(), result.ours.p95(), result.ours.fps(),
            result.ours.shown(), result.ours.changes.size(), result.stages["followed"]);
        std::fflush(stdout);
        return result;
    };

    std::map<std::string, Result> results;
    const std::pair<const char*, Work> works[] = {{"small", runSmall}, {"motion", runMotion}};
    for (const bool loaded : {false, true}) {
        if (loaded && given("--unloaded")) {
            continue;
        }
        std::unique_ptr<ToolProcess> stress;
        if (loaded) {
            stress =
                std::make_unique<ToolProcess>(std::vector<std::string>{"stress-ng", "--cpu", "8", "--quiet"});
        }
        for (const auto& [name, work] : works) {
            if ((given("small") || given("motion")) && !given(name)) {
                continue;
            }
            const std::string label = std::string(name) + (loaded ? "_loaded" : "");
            auto result = runBoth(work, label.c_str());
            if (!result) {
                return 1;
            }
            results[label] = std::move(*result);
        }
    }
    viewer.closeInput();
    viewer.waitForExit(5s);

    const auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
    for (const char* label : {"small", "motion", "small_loaded", "motion_loaded"}) {
        const Result& result = results[label];
        std::printf("BENCH glass_%s_pravio_median %.1f ms\n", label, result.ours.median());
        std::printf("BENCH glass_%s_pravio_p95 %.1f ms\n", label, result.ours.p95());
        std::printf("BENCH glass_%s_pravio_fps %.1f fps\n", label, result.ours.fps());
        std::printf("BENCH glass_%s_tigervnc_median %.1f ms\n", label, result.theirs.median());
        std::printf("BENCH glass_%s_tigervnc_p95 %.1f ms\n", label, result.theirs.p95());
        std::printf("BENCH glass_%s_tigervnc_fps %.1f fps\n", label, result.theirs.fps());
        for (const char* stage : stageNames) {
            const auto found = result.stages.find(stage);
            std::printf("BENCH glass_%s_stage_%s %.2f ms\n", label, stage,
                        found == result.stages.end() ? 0.0 : found->second);
        }
        for (const char* part : {"grab_run", "encoder_run", "viewer_convert", "viewer_paint"}) {
            const auto found = result.stages.find(part);
            std::printf("BENCH glass_%s_%s %.2f ms\n", label, part,
                        found == result.stages.end() ? 0.0 : found->second);
        }
    }
    const Result& motion = results["motion"];
    const double ourCpu = motion.ours.shown() ? motion.ours.cpu / motion.ours.shown() : 0;
    const double theirCpu = motion.theirs.shown() ? motion.theirs.cpu / motion.theirs.shown() : 0;
    std::printf("BENCH host_cpu_motion_pravio %.4f s/frame\n", ourCpu);
    std::printf("BENCH host_cpu_motion_tigervnc %.4f s/frame\n", theirCpu);
    std::printf("BENCH glass_small_vs_tigervnc %.3f ratio\n",
                ratio(results["small"].ours.median(), results["small"].theirs.median()));
    std::printf("BENCH glass_motion_vs_tigervnc %.3f ratio\n",
                ratio(motion.ours.median(), motion.theirs.median()));
    std::printf("BENCH glass_motion_fps_vs_tigervnc %.3f ratio\n",
                ratio(motion.ours.fps(), motion.theirs.fps()));
    std::printf("BENCH glass_small_loaded_vs_tigervnc %.3f ratio\n",
                ratio(results["small_loaded"].ours.median(), results["small_loaded"].theirs.median()));
    std::printf("BENCH glass_motion_loaded_vs_tigervnc %.3f ratio\n",
                ratio(results["motion_loaded"].ours.median(), results["motion_loaded"].theirs.median()));
    std::printf("BENCH host_cpu_motion_vs_tigervnc %.3f ratio\n", ratio(ourCpu, theirCpu));
    std::fflush(stdout);
    host->terminate();
    host->waitForExit(10s);
    if (given("--keep")) {
        std::printf("stage records kept in %s\n", home.c_str());
    } else {
        std::filesystem::remove_all(home);
    }
    return 0;
}
