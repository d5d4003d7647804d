// Glass to glass on the shape a user meets: the host's 2560×1440 X server shown in the viewer's
// default window (80 %: 2048×1152) on a second X server, so the host never captures the viewer.
// Pixels are read back from the viewer's X server, as a camera on the screen would see them.
// Ours is the program itself on both sides (the `pravio` binary with its tray and menu window,
// paired as a user pairs, the host's screen opened by pressing its card), and first, for
// comparison with earlier figures, the stand-ins (the test host program and a viewer of the
// benchmark's own). TigerVNC (x0vncserver on the host's display, its viewer on the viewer's) runs
// the same work in the same run, just before ours each time:
//   small   a 600×400 rectangle takes a random colour every 100–133 ms
//   tiny    the same for a 64×64 square (with the machine as it is only), to set beside small
//   motion  a 1920×1080 window is repainted every frame at 60 fps (a scrolling picture) with a
//           frame number drawn as blocks, which the probe reads back
//   motion_noise  the same with fresh grain in every frame, as a video has: nothing of a picture
//           is the one before moved, so every block is coded anew
// The program's works run four ways: with the machine as it is; with host and viewer each held
// to two CPUs (`taskset`, TigerVNC's server and viewer the same), the shape of a small laptop;
// with `stress-ng --cpu 8` beside; and on two CPUs each with stress-ng beside. For each: the
// median and 95th percentile from the change to the viewer's screen, and the changes (frames)
// shown per second. Host CPU is the host process's (ours) or x0vncserver's CPU time per shown
// frame during motion. Each run's line also tells the machine's load and steal, for reading the
// figures.
// Then the program alone, as the machine is, beside a second pair of it whose viewer offers only
// HEVC (ours offers both, and the host picks H.264): how long after a whole screen of small text
// changed to another the picture reaches its final quality, the frames the host sent for it, its
// CPU and frames while nothing changes after and while only a text cursor blinks, and the motion
// work.
//
// Where our time goes comes from the programs' own stage records (PRAVIO_STAGE_LOG), on the
// monotonic clock that this process shares with them: grab (change to grabbed picture), scale
// (grabbed to handed to the encoder), encode (to the encoder's output), network (to the viewer's
// surface), decode (to the converted picture) and present (to the probe seeing it).
#include <sched.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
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

#include "GlassScenery.h"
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
// Tiny: a 64×64 square away from it, so the two show what a change's size costs.
constexpr int tinyX = 1000, tinyY = 160, tinySize = 64;

struct Area {
    int x, y, width, height;
};
constexpr Area smallArea{smallX, smallY, smallWidth, smallHeight};
constexpr Area tinyArea{tinyX, tinyY, tinySize, tinySize};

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
        scenery_ = makeScenery();
        sync(connection_);
    }
    ~HostScreen() { xcb_disconnect(connection_); }
    int connectionError() const { return xcb_connection_has_error(connection_); }

    // A whole screen of small text over everything, `page` 0 or 1 (two pages of other words).
    void showText(int page) {
        if (!text_) {
            text_ = window(0, 0, screenWidth, screenHeight, 0xFFFFFF);
            for (int p = 0; p < 2; ++p) {
                pages_[p] = makeText(p);
            }
        }
        xcb_map_window(connection_, text_);
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection_, text_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_copy_area(connection_, pages_[page % 2], text_, gc_, 0, 0, 0, 0, screenWidth, screenHeight);
        sync(connection_);
    }

    // A text cursor on the page of text: a bar of a line's height, shown or not.
    void textCursor(bool shown) {
        const std::uint32_t colour = shown ? 0x202428 : 0xFFFFFF;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t bar{1203, 613, 2, 13};
        xcb_poly_fill_rectangle(connection_, text_, gc_, 1, &bar);
        sync(connection_);
    }

    void hideText() {
        if (text_) {
            xcb_unmap_window(connection_, text_);
            sync(connection_);
        }
    }

    void fill(const Area& area, std::uint32_t rgb) {
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t rect{static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                                   static_cast<std::uint16_t>(area.width),
                                   static_cast<std::uint16_t>(area.height)};
        xcb_poly_fill_rectangle(connection_, background_, gc_, 1, &rect);
        sync(connection_);
    }

    // Over every window mapped since.
    void raise() {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection_, background_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync(connection_);
    }

    void showMotion(bool shown) {
        if (shown) {
            xcb_map_window(connection_, motion_);
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(connection_, motion_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        } else {
            xcb_unmap_window(connection_, motion_);
        }
        sync(connection_);
    }

    // One frame of motion: the scenery scrolled on by eight pixels a frame, and the number; with
    // `grain`, a scenery whose grain differs from the frame before's.
    void paintMotion(std::uint32_t frame, bool grain = false) {
        const int offset = static_cast<int>((frame * 8) % motionWidth);
        if (grain && grained_.empty()) {
            for (int i = 0; i < grainedSceneries; ++i) {
                grained_.push_back(makeScenery(100 + i, 40));
            }
        }
        const xcb_pixmap_t from = grain ? grained_[frame % grained_.size()] : scenery_;
        xcb_copy_area(connection_, from, motion_, gc_, static_cast<std::int16_t>(offset), 0, 0, 0,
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
    // them, somewhere between a video and a desktop, the same for both systems. Grain of
    // `amplitude` from `seed` on top, where asked, makes the scenery of noise-like motion.
    xcb_pixmap_t makeScenery(int seed = 0, int amplitude = 0) {
        const int width = motionWidth * 2;
        const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen_->root_depth, pixmap, screen_->root,
                          static_cast<std::uint16_t>(width), motionHeight);
        const auto pixels = Pravio::Bench::glassScenery(motionWidth, motionHeight, seed, amplitude);
        // In bands of 16 rows, each within one request; the last one only as far as the picture goes:
        // beyond its end the library's write from memory that isn't there fails, and takes the
        // connection with it.
        for (int top = 0; top < motionHeight; top += 16) {
            const int rows = std::min(16, motionHeight - top);
            const std::size_t band = std::size_t(width) * static_cast<std::size_t>(rows);
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc_,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows), 0,
                          static_cast<std::int16_t>(top), 0, screen_->root_depth,
                          static_cast<std::uint32_t>(band * 4),
                          reinterpret_cast<const std::uint8_t*>(pixels.data() + std::size_t(top) * width));
        }
        return pixmap;
    }

    // Dark glyphs of 5 × 7 dots in cells of 7 × 13, in words of 2 to 9 and lines across the
    // screen, with a wider gap between paragraphs: what a page of a document or a terminal shows.
    xcb_pixmap_t makeText(int page) {
        const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, screen_->root_depth, pixmap, screen_->root, screenWidth, screenHeight);
        constexpr int cellWidth = 7, cellHeight = 13, margin = 24;
        std::vector<std::uint32_t> rows(static_cast<std::size_t>(screenWidth) * 16);
        for (int top = 0; top < screenHeight; top += 16) {
            for (int y = top; y < top + 16; ++y) {
                const int line = (y - margin) / cellHeight;
                const int dotY = (y - margin) % cellHeight - 3;
                std::mt19937 words(static_cast<std::uint32_t>(line * 7919 + page * 104729 + 1));
                int wordLeft = 0;
                bool inWord = false;
                for (int cell = 0; cell * cellWidth < screenWidth; ++cell) {
                    if (wordLeft == 0) {
                        inWord = !inWord;
                        wordLeft = inWord ? 2 + int(words() % 8) : 1;
                    }
                    --wordLeft;
                    const std::uint32_t glyph = (static_cast<std::uint32_t>(cell) * 2654435761u) ^
                                                (static_cast<std::uint32_t>(line + 31 * page) * 40503u) ^
                                                0x5bd1e995u;
                    for (int dx = 0; dx < cellWidth; ++dx) {
                        const int x = cell * cellWidth + dx;
                        if (x >= screenWidth) {
                            break;
                        }
                        const bool inside = y >= margin && y < screenHeight - margin && x >= margin &&
                                            x < screenWidth - margin && line % 12 != 11;
                        const int dotX = dx - 1;
                        bool ink = false;
                        if (inside && inWord && dotX >= 0 && dotX < 5 && dotY >= 0 && dotY < 7) {
                            const std::uint32_t bits = glyph * (1u + static_cast<std::uint32_t>(dotY));
                            ink = (bits >> (dotX * 3 + (dotY % 3))) & 1u;
                        }
                        rows[static_cast<std::size_t>(y - top) * screenWidth + x] = ink ? 0x202428 : 0xFFFFFF;
                    }
                }
            }
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc_, screenWidth, 16, 0,
                          static_cast<std::int16_t>(top), 0, screen_->root_depth,
                          static_cast<std::uint32_t>(rows.size() * 4),
                          reinterpret_cast<const std::uint8_t*>(rows.data()));
        }
        return pixmap;
    }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_;
    xcb_window_t background_ = 0;
    xcb_window_t motion_ = 0;
    xcb_window_t text_ = 0;
    xcb_pixmap_t scenery_ = 0;
    // Sceneries of noise-like motion, made when first painted: consecutive frames take the next.
    static constexpr int grainedSceneries = 6;
    std::vector<xcb_pixmap_t> grained_;
    xcb_pixmap_t pages_[2] = {0, 0};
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

// The area takes a random colour every 100–133 ms.
Outcome runChanges(const Area& area, HostScreen& host, Probe& probe, const Placement& placement,
                   pid_t server) {
    probe.watchColour(placement.viewerX(area.x + area.width / 2),
                      placement.viewerY(area.y + area.height / 2));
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
    host.fill(area, first);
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
        host.fill(area, colour);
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

Outcome runSmall(HostScreen& host, Probe& probe, const Placement& placement, pid_t server) {
    return runChanges(smallArea, host, probe, placement, server);
}

Outcome runTiny(HostScreen& host, Probe& probe, const Placement& placement, pid_t server) {
    return runChanges(tinyArea, host, probe, placement, server);
}

Outcome runMotion(HostScreen& host, Probe& probe, const Placement& placement, pid_t server, bool grain) {
    // Drawing reaches only a mapped window.
    host.showMotion(true);
    host.paintMotion(0, grain);
    probe.watchMarker(placement);
    if (!probe.waitFor([](std::uint32_t seen) { return seen == 0; }, 30s)) {
        std::fprintf(stderr,
                     "the viewer never showed the motion window (host connection error %d, seen %d)\n",
                     host.connectionError(), static_cast<int>(probe.latest().value_or(0xFFFF)));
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
        host.paintMotion(frame, grain);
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

Outcome runScrolling(HostScreen& host, Probe& probe, const Placement& placement, pid_t server) {
    return runMotion(host, probe, placement, server, false);
}

Outcome runNoise(HostScreen& host, Probe& probe, const Placement& placement, pid_t server) {
    return runMotion(host, probe, placement, server, true);
}

// The luma of a rectangle of the viewer's screen (BT.601, as the encoders code it), or empty.
std::vector<std::uint8_t> lumaOf(xcb_connection_t* connection, const xcb_rectangle_t& rect) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto* image = xcb_get_image_reply(connection,
                                      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, rect.x,
                                                    rect.y, rect.width, rect.height, ~0u),
                                      nullptr);
    std::vector<std::uint8_t> luma;
    if (!image) {
        return luma;
    }
    const std::size_t count = std::size_t(rect.width) * rect.height;
    if (static_cast<std::size_t>(xcb_get_image_data_length(image)) >= count * 4) {
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
        luma.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t p = pixels[i];
            luma[i] = static_cast<std::uint8_t>(
                (66 * int((p >> 16) & 0xFF) + 129 * int((p >> 8) & 0xFF) + 25 * int(p & 0xFF) + 128) / 256 +
                16);
        }
    }
    free(image);
    return luma;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.empty() || a.size() != b.size()) {
        return 0;
    }
    double squared = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        squared += d * d;
    }
    const double mse = squared / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The viewer's picture after a whole screen of small text changed to another: what it showed at
// moments after the change, as often as the screen can be read for the first two seconds, then
// every quarter of a second, and at five seconds; the host's CPU while nothing changed after, and
// while only a text cursor blinked on the page (every 530 ms, as a terminal's does).
struct Settle {
    std::vector<std::pair<double, std::vector<std::uint8_t>>> seen;  // seconds after the change
    std::vector<std::uint8_t> final;                                 // five seconds after
    double idleCpu = 0;                                              // share of one core
    double cursorCpu = 0;
    Clock::time_point changed, idleFrom, idleTo, cursorTo;
};
constexpr auto settleSpan = 5s;
constexpr auto idleSpan = 4s;

Settle runSettle(HostScreen& host, const Placement& placement, pid_t server) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // All of the picture but a rim, where the window's edge may show.
    const int left = placement.viewerX(8), top = placement.viewerY(8);
    const xcb_rectangle_t rect{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                               static_cast<std::uint16_t>(placement.viewerX(screenWidth - 8) - left),
                               static_cast<std::uint16_t>(placement.viewerY(screenHeight - 8) - top)};
    Settle settle;
    host.showText(0);
    // The first page is shown as finely as the stream will: nothing on the viewer's screen changed
    // for a second.
    std::vector<std::uint8_t> before = lumaOf(connection, rect);
    for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
        std::this_thread::sleep_for(1s);
        std::vector<std::uint8_t> now = lumaOf(connection, rect);
        if (now == before && psnr(now, std::vector<std::uint8_t>(now.size(), 255)) < 30) {
            break;
        }
        before = std::move(now);
    }
    const auto changed = Clock::now();
    settle.changed = changed;
    host.showText(1);
    for (auto next = changed; next < changed + settleSpan;) {
        const auto at = Clock::now();
        settle.seen.emplace_back(std::chrono::duration<double>(at - changed).count(),
                                 lumaOf(connection, rect));
        next = at < changed + 2s ? at : std::max(at, next + 250ms);
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_until(changed + settleSpan);
    settle.final = lumaOf(connection, rect);
    settle.idleFrom = Clock::now();
    const double cpuBefore = cpuSeconds(server);
    std::this_thread::sleep_for(idleSpan);
    settle.idleCpu = (cpuSeconds(server) - cpuBefore) / std::chrono::duration<double>(idleSpan).count();
    settle.idleTo = Clock::now();
    const double cpuBeforeCursor = cpuSeconds(server);
    for (int blink = 1; Clock::now() < settle.idleTo + idleSpan; ++blink) {
        host.textCursor(blink % 2 == 1);
        std::this_thread::sleep_until(settle.idleTo + blink * 530ms);
    }
    settle.cursorTo = Clock::now();
    settle.cursorCpu = (cpuSeconds(server) - cpuBeforeCursor) /
                       std::chrono::duration<double>(settle.cursorTo - settle.idleTo).count();
    host.textCursor(false);
    host.hideText();
    xcb_disconnect(connection);
    return settle;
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
        spans["decoder_run"].push_back((decode->end - decode->start) * milli);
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
// Runs a short tool to its end.
bool run(std::vector<std::string> arguments, std::chrono::milliseconds timeout = 10s) {
    ToolProcess tool(std::move(arguments));
    const auto status = tool.waitForExit(timeout);
    if (status != 0) {
        std::fprintf(stderr, "%s", tool.output().c_str());
    }
    return status == 0;
}

// Where a window lies on the viewer's screen, or none once it is gone.
std::optional<xcb_rectangle_t> windowOnScreen(xcb_connection_t* connection, xcb_window_t window) {
    auto* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    if (!viewable) {
        return std::nullopt;
    }
    auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    auto* origin = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
    std::optional<xcb_rectangle_t> rect;
    if (geometry && origin) {
        rect = xcb_rectangle_t{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    }
    free(geometry);
    free(origin);
    return rect;
}

// The CPUs a work runs on: the host's and the viewer's (TigerVNC's server and viewer the same).
struct Pinning {
    std::string host, viewer;
};

// TigerVNC's viewer for one piece of work: started, found, moved to the top left.
class TigerViewer {
public:
    TigerViewer(int port, const std::optional<Pinning>& pinning) : process_(arguments(port, pinning)) {}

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
        run({"xdotool", "windowmove", "--sync", std::to_string(window), "0", "0"});
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const auto rect = windowOnScreen(connection, window);
        xcb_disconnect(connection);
        if (!rect) {
            return std::nullopt;
        }
        return Placement{rect->x, rect->y, 1.0};
    }

    std::string output() const { return process_.output(); }

private:
    static std::vector<std::string> arguments(int port, const std::optional<Pinning>& pinning) {
        std::vector<std::string> words;
        if (pinning) {
            words = {"taskset", "-c", pinning->viewer};
        }
        for (const std::string& word : {std::string("xtigervncviewer"), std::string("-SecurityTypes"),
                                        std::string("None"), "127.0.0.1::" + std::to_string(port)}) {
            words.push_back(word);
        }
        return words;
    }

    ToolProcess process_;
};

// Our side of the comparison: a host serving the host's display and a viewer showing it in its
// default window on the viewer's display.
class Ours {
public:
    virtual ~Ours() = default;
    // Opens the host's screen in the viewer's default window; where its picture lies once shown.
    virtual std::optional<Placement> open(HostScreen& screen) = 0;
    virtual void close() = 0;
    virtual pid_t host() const = 0;
    virtual pid_t viewer() const = 0;
    virtual std::vector<std::filesystem::path> stageFiles() const = 0;
};

// The stand-ins: the test host program and a viewer of the benchmark's own (GlassViewer.cpp) that
// pairs and opens through commands.
class StandIns final : public Ours {
public:
    static std::unique_ptr<StandIns> start(const std::string& hostDisplay,
                                           const std::filesystem::path& home) {
        auto ours = std::unique_ptr<StandIns>(new StandIns(home));
        {
            DisplayScope scope(hostDisplay);
            ::setenv("XDG_DATA_HOME", (home / "host-data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home / "host-config").c_str(), 1);
            ::setenv("XDG_STATE_HOME", (home / "host-state").c_str(), 1);
            ::setenv("PRAVIO_PORT", "0", 1);
            ::setenv("PRAVIO_STAGE_LOG", ours->hostStages_.c_str(), 1);
            ours->host_ = std::make_unique<ToolProcess>(std::vector<std::string>{PRAVIO_BENCH_HOST});
            ::unsetenv("PRAVIO_STAGE_LOG");
        }
        ToolProcess& host = *ours->host_;
        if (!host.waitForOutput("PORT ", 30s) || !lineAfter(host.output(), "PORT ")) {
            std::fprintf(stderr, "the stand-in host never listened: %s\n", host.output().c_str());
            return nullptr;
        }
        ::setenv("XDG_DATA_HOME", (home / "viewer-data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "viewer-config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / "viewer-state").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("PRAVIO_STAGE_LOG", ours->viewerStages_.c_str(), 1);
        ours->viewer_ = std::make_unique<ToolProcess>(
            std::vector<std::string>{PRAVIO_BENCH_VIEWER, home.string(), *lineAfter(host.output(), "PORT ")});
        ::unsetenv("PRAVIO_STAGE_LOG");
        ::unsetenv("QT_QPA_PLATFORM");
        ToolProcess& viewer = *ours->viewer_;
        if (!viewer.waitForOutput("PAIRING", 30s) || !host.waitForOutput("PAIRING ", 30s)) {
            std::fprintf(stderr, "no pairing: %s\n%s\n", viewer.output().c_str(), host.output().c_str());
            return nullptr;
        }
        viewer.write("code " + *lineAfter(host.output(), "PAIRING ") + "\n");
        if (!viewer.waitForOutput("CONNECTED", 30s)) {
            std::fprintf(stderr, "not connected: %s\n", viewer.output().c_str());
            return nullptr;
        }
        return ours;
    }

    ~StandIns() override {
        if (viewer_) {
            viewer_->closeInput();
            viewer_->waitForExit(5s);
        }
        if (host_) {
            host_->terminate();
            host_->waitForExit(10s);
        }
    }

    std::optional<Placement> open(HostScreen&) override {
        viewer_->write("open\n");
        ++opened_;
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            std::istringstream lines(viewer_->output());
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
            if (static_cast<int>(shown.size()) >= opened_) {
                return shown.back();
            }
            viewer_->waitForOutput("\n", 50ms);
        }
        std::fprintf(stderr, "the stand-in's window never showed a picture: %s\n", viewer_->output().c_str());
        return std::nullopt;
    }

    void close() override {
        viewer_->write("close\n");
        ++closed_;
        const auto until = Clock::now() + 10s;
        while (Clock::now() < until) {
            const std::string text = viewer_->output();
            int count = 0;
            for (auto at = text.find("CLOSED"); at != std::string::npos; at = text.find("CLOSED", at + 1)) {
                ++count;
            }
            if (count >= closed_) {
                return;
            }
            viewer_->waitForOutput("\n", 50ms);
        }
    }

    pid_t host() const override { return host_->pid(); }
    pid_t viewer() const override { return viewer_->pid(); }
    std::vector<std::filesystem::path> stageFiles() const override { return {hostStages_, viewerStages_}; }

private:
    explicit StandIns(const std::filesystem::path& home)
        : hostStages_(home / "standin-host.stages"), viewerStages_(home / "standin-viewer.stages") {}

    std::filesystem::path hostStages_, viewerStages_;
    std::unique_ptr<ToolProcess> host_, viewer_;
    int opened_ = 0, closed_ = 0;
};

// The program itself on both sides, started, paired and opened as a user does by
// glass_program.py; this finds its picture on the viewer's screen and closes its window through
// the window manager, as a person's click on the title bar's close button does.
class Program final : public Ours {
public:
    // `codecs`, when given, are all the viewer offers (comma-separated).
    static std::unique_ptr<Program> start(const std::string& hostDisplay, const std::filesystem::path& home,
                                          const std::string& codecs = "") {
        auto ours = std::unique_ptr<Program>(new Program(home));
        std::vector<std::string> arguments{"/usr/bin/python3",
                                           PRAVIO_SOURCE_DIR "/bench/glass_program.py",
                                           PRAVIO_PROGRAM,
                                           hostDisplay,
                                           std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0",
                                           home.string(),
                                           ours->hostStages_.string(),
                                           ours->viewerStages_.string()};
        if (!codecs.empty()) {
            arguments.push_back(codecs);
        }
        ours->driver_ = std::make_unique<ToolProcess>(std::move(arguments));
        ToolProcess& driver = *ours->driver_;
        if (!driver.waitForOutput("READY", 180s)) {
            std::fprintf(stderr, "the program never paired: %s\n", driver.output().c_str());
            return nullptr;
        }
        ours->host_ = static_cast<pid_t>(std::stol(*lineAfter(driver.output(), "HOST ")));
        ours->viewer_ = static_cast<pid_t>(std::stol(*lineAfter(driver.output(), "VIEWER ")));
        // Pairing went on to open the host's screen: closed until a work opens it again.
        ours->window_ = static_cast<xcb_window_t>(std::stoul(*lineAfter(driver.output(), "\nOPENED ")));
        ours->opened_ = 1;
        ours->close();
        return ours;
    }

    ~Program() override {
        driver_->closeInput();
        // One that never got as far as reading its input is asked to stop; either way it stops
        // the programs before it ends.
        if (!driver_->waitForExit(30s)) {
            driver_->terminate();
            if (!driver_->waitForExit(30s)) {
                std::fprintf(stderr, "the program's driver did not end: %s\n", driver_->output().c_str());
            }
        }
        xcb_disconnect(connection_);
    }

    std::optional<Placement> open(HostScreen& screen) override {
        driver_->write("open\n");
        ++opened_;
        const auto until = Clock::now() + 120s;
        // Lines of its own: a traceback quotes the code that prints them.
        while (occurrences(driver_->output(), "\nOPENED ") < opened_) {
            if (Clock::now() > until || driver_->waitForExit(0ms)) {
                std::fprintf(stderr, "no stream window: %s\n", driver_->output().c_str());
                return std::nullopt;
            }
            std::this_thread::sleep_for(20ms);
        }
        window_ = static_cast<xcb_window_t>(std::stoul(*lineAfter(driver_->output(), "\nOPENED ")));
        return placement(screen);
    }

    void close() override {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window_;
        event.type = atom("_NET_CLOSE_WINDOW");
        event.data.data32[1] = 2;  // from a pager: the person's own request
        xcb_send_event(connection_, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
        const auto until = Clock::now() + 10s;
        while (windowOnScreen(connection_, window_)) {
            if (Clock::now() > until) {
                std::fprintf(stderr, "the stream window %u stayed open\n", window_);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    pid_t host() const override { return host_; }
    pid_t viewer() const override { return viewer_; }
    std::vector<std::filesystem::path> stageFiles() const override { return {hostStages_, viewerStages_}; }

private:
    explicit Program(const std::filesystem::path& home)
        : hostStages_(home / "program-host.stages"),
          viewerStages_(home / "program-viewer.stages"),
          connection_(xcb_connect(nullptr, nullptr)) {}

    static int occurrences(const std::string& text, const std::string& word) {
        int count = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            ++count;
        }
        return count;
    }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
        return value;
    }

    // The window's picture is found as a camera would find it: the small rectangle takes a colour
    // of its own, and where that colour shows inside the window tells the picture's place and scale.
    std::optional<Placement> placement(HostScreen& screen) {
        constexpr std::uint32_t marker = 0xFF00FF;
        screen.fill(smallArea, marker);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            const auto rect = windowOnScreen(connection_, window_);
            if (!rect) {
                continue;
            }
            auto* image = xcb_get_image_reply(connection_,
                                              xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root,
                                                            rect->x, rect->y, rect->width, rect->height, ~0u),
                                              nullptr);
            if (!image) {
                continue;
            }
            const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
            int left = rect->width, top = rect->height, right = -1, bottom = -1;
            for (int y = 0; y < rect->height; ++y) {
                for (int x = 0; x < rect->width; ++x) {
                    if (near(pixels[static_cast<std::size_t>(y) * rect->width + x] & 0xFFFFFF, marker)) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                }
            }
            free(image);
            const double scale = (right - left + 1) / double(smallWidth);
            // The whole rectangle, in its proportions: not a thumbnail or a half-drawn picture.
            if (right < 0 || scale < 0.25 || std::abs((bottom - top + 1) - smallHeight * scale) > 4) {
                continue;
            }
            const auto origin = [&](int found, int host) {
                return found - static_cast<int>(std::lround((host + 0.5) * scale - 0.5));
            };
            return Placement{rect->x + origin(left, smallX), rect->y + origin(top, smallY), scale};
        }
        std::fprintf(stderr,
                     "the program's window never showed the host's screen (host connection error %d)\n",
                     screen.connectionError());
        return std::nullopt;
    }

    std::filesystem::path hostStages_, viewerStages_;
    std::unique_ptr<ToolProcess> driver_;
    xcb_connection_t* connection_;
    pid_t host_ = -1, viewer_ = -1;
    xcb_window_t window_ = 0;
    int opened_ = 0;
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

// Two CPUs for the host and two others for the viewer, from those this process may use.
std::optional<Pinning> twoCoresEach() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return std::nullopt;
    }
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    if (cpus.size() < 4) {
        return std::nullopt;
    }
    const auto list = [](int a, int b) { return std::to_string(a) + "," + std::to_string(b); };
    return Pinning{list(cpus[0], cpus[1]), list(cpus[2], cpus[3])};
}

// Every CPU this process may use, as taskset names them.
std::string everyCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
        }
    }
    return list;
}

// Every thread of a running process onto `cpus`.
void pin(pid_t pid, const std::string& cpus) {
    run({"taskset", "-a", "-p", "-c", cpus, std::to_string(pid)});
}

// How the machine is doing: load and steal over a work, for reading the figures.
struct Machine {
    double load = 0;
    double steal = 0;  // share of all CPU time
};

std::vector<long long> cpuTimes() {
    std::ifstream file("/proc/stat");
    std::string word;
    file >> word;
    std::vector<long long> times;
    long long value = 0;
    while (times.size() < 8 && file >> value) {
        times.push_back(value);
    }
    return times;
}

double loadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

// One way the works run: its suffix, CPUs held to two cores each, stress-ng beside.
struct Variant {
    std::string suffix;
    bool twoCores = false;
    bool loaded = false;
};

struct Phase {
    std::string prefix;  // of the BENCH lines: "" for the program, "standin_" for the stand-ins
    std::vector<std::string> labels;
    std::map<std::string, Result> results;
};

void printStages(const std::string& label, const Result& result) {
    double total = 0;
    std::string line;
    for (const char* stage : stageNames) {
        const auto found = result.stages.find(stage);
        const double value = found == result.stages.end() ? 0.0 : found->second;
        total += value;
        char part[64];
        std::snprintf(part, sizeof part, "%s %.2f, ", stage, value);
        line += part;
    }
    std::printf("%s stages: %s-> %.1f ms\n", label.c_str(), line.c_str(), total);
}

void printDetails(const Phase& phase) {
    for (const std::string& label : phase.labels) {
        const Result& result = phase.results.at(label);
        const std::string name = "glass_" + phase.prefix + label;
        std::printf("BENCH %s_pravio_median %.1f ms\n", name.c_str(), result.ours.median());
        std::printf("BENCH %s_pravio_p95 %.1f ms\n", name.c_str(), result.ours.p95());
        std::printf("BENCH %s_pravio_fps %.1f fps\n", name.c_str(), result.ours.fps());
        std::printf("BENCH %s_tigervnc_median %.1f ms\n", name.c_str(), result.theirs.median());
        std::printf("BENCH %s_tigervnc_p95 %.1f ms\n", name.c_str(), result.theirs.p95());
        std::printf("BENCH %s_tigervnc_fps %.1f fps\n", name.c_str(), result.theirs.fps());
        for (const char* stage : stageNames) {
            const auto found = result.stages.find(stage);
            std::printf("BENCH %s_stage_%s %.2f ms\n", name.c_str(), stage,
                        found == result.stages.end() ? 0.0 : found->second);
        }
        for (const char* part : {"grab_run", "encoder_run", "viewer_convert", "viewer_paint"}) {
            const auto found = result.stages.find(part);
            std::printf("BENCH %s_%s %.2f ms\n", name.c_str(), part,
                        found == result.stages.end() ? 0.0 : found->second);
        }
    }
}

double ratio(double ours, double theirs) {
    return theirs > 0 ? ours / theirs : 0.0;
}

double cpuPerFrame(const Outcome& outcome) {
    return outcome.shown() ? outcome.cpu / static_cast<double>(outcome.shown()) : 0;
}

void printHeadlines(const Phase& phase, const std::vector<Variant>& variants) {
    for (const Variant& variant : variants) {
        const auto tiny = phase.results.find("tiny" + variant.suffix);
        if (tiny != phase.results.end()) {
            std::printf("BENCH glass_%stiny%s %.3f ratio\n", phase.prefix.c_str(),
                        (variant.suffix + "_vs_tigervnc").c_str(),
                        ratio(tiny->second.ours.median(), tiny->second.theirs.median()));
        }
        const auto small = phase.results.find("small" + variant.suffix);
        const std::string tail = variant.suffix + "_vs_tigervnc";
        // The encode of the 64 × 64 change beside that of the 600 × 400 one, in the same run: a
        // cost that follows the change grows with it.
        if (tiny != phase.results.end() && small != phase.results.end()) {
            const auto encodeMs = [](const Result& result) {
                const auto found = result.stages.find("encode");
                return found == result.stages.end() ? 0.0 : found->second;
            };
            const double tinyMs = encodeMs(tiny->second), smallMs = encodeMs(small->second);
            std::printf("%sencode by change%s: 64x64 %.2f ms, 600x400 %.2f ms\n", phase.prefix.c_str(),
                        variant.suffix.c_str(), tinyMs, smallMs);
            std::printf("BENCH glass_%sencode_64x64%s %.2f ms\n", phase.prefix.c_str(),
                        variant.suffix.c_str(), tinyMs);
            std::printf("BENCH glass_%sencode_600x400%s %.2f ms\n", phase.prefix.c_str(),
                        variant.suffix.c_str(), smallMs);
            std::printf("BENCH glass_%sencode_600x400_vs_64x64%s %.3f ratio\n", phase.prefix.c_str(),
                        variant.suffix.c_str(), ratio(smallMs, tinyMs));
        }
        const char* const motions[] = {"motion", "motion_noise"};
        for (const std::string work : motions) {
            if (const auto motion = phase.results.find(work + variant.suffix);
                motion != phase.results.end()) {
                const char* name = work.c_str();
                std::printf("BENCH host_cpu_%s%s%s_pravio %.4f s/frame\n", phase.prefix.c_str(), name,
                            variant.suffix.c_str(), cpuPerFrame(motion->second.ours));
                std::printf("BENCH host_cpu_%s%s%s_tigervnc %.4f s/frame\n", phase.prefix.c_str(), name,
                            variant.suffix.c_str(), cpuPerFrame(motion->second.theirs));
            }
        }
        if (small != phase.results.end()) {
            std::printf("BENCH glass_%ssmall%s %.3f ratio\n", phase.prefix.c_str(), tail.c_str(),
                        ratio(small->second.ours.median(), small->second.theirs.median()));
        }
        for (const std::string work : motions) {
            if (const auto motion = phase.results.find(work + variant.suffix);
                motion != phase.results.end()) {
                const Outcome& ours = motion->second.ours;
                const Outcome& theirs = motion->second.theirs;
                const char* name = work.c_str();
                std::printf("BENCH glass_%s%s%s %.3f ratio\n", phase.prefix.c_str(), name, tail.c_str(),
                            ratio(ours.median(), theirs.median()));
                std::printf("BENCH glass_%s%s_fps%s %.3f ratio\n", phase.prefix.c_str(), name, tail.c_str(),
                            ratio(ours.fps(), theirs.fps()));
                std::printf("BENCH host_cpu_%s%s%s %.3f ratio\n", phase.prefix.c_str(), name, tail.c_str(),
                            ratio(cpuPerFrame(ours), cpuPerFrame(theirs)));
            }
        }
    }
}

// The same program on the same screens, its viewer offering H.264 and HEVC (the host picks H.264)
// or only HEVC: how soon a whole screen of new text reaches its final quality, what the host does
// while nothing changes after, and motion.
struct CodecRun {
    std::string codec;
    Settle settle;
    Outcome motion;
    std::map<std::string, double> stages;
    int changeFrames = 0;  // sent in the five seconds after the change
    int idleFrames = 0;    // sent while nothing changed after
    int cursorFrames = 0;  // sent while the cursor blinked
};

// The frames the host sent from `from` to `to`.
int framesSentBetween(const Records& records, Clock::time_point from, Clock::time_point to) {
    const auto found = records.find("sent");
    if (found == records.end()) {
        return 0;
    }
    return static_cast<int>(std::count_if(found->second.begin(), found->second.end(), [&](const Record& r) {
        return r.start >= ns(from) && r.start < ns(to);
    }));
}

std::optional<CodecRun> runCodec(const std::string& codec, Ours& ours, HostScreen& screen, Probe& probe) {
    CodecRun run{codec, {}, {}, {}, 0, 0, 0};
    auto placement = ours.open(screen);
    if (!placement) {
        return std::nullopt;
    }
    run.settle = runSettle(screen, *placement, ours.host());
    run.motion = runScrolling(screen, probe, *placement, ours.host());
    ours.close();
    const Records records = readRecords(ours.stageFiles());
    run.stages = stages(run.motion, records);
    run.changeFrames = framesSentBetween(records, run.settle.changed, run.settle.changed + settleSpan);
    run.idleFrames = framesSentBetween(records, run.settle.idleFrom, run.settle.idleTo);
    run.cursorFrames = framesSentBetween(records, run.settle.idleTo, run.settle.cursorTo);
    std::printf(
        "%s motion: median %.1f ms, p95 %.1f ms, %.1f shown/s (%zu of %zu), %.0f %% host CPU; after the "
        "change %d frames sent; idle host CPU %.1f %%, %d frames sent; with a blinking cursor %.1f %%, "
        "%d frames; load %.1f\n",
        codec.c_str(), run.motion.median(), run.motion.p95(), run.motion.fps(), run.motion.shown(),
        run.motion.changes.size(),
        100 * run.motion.cpu / std::chrono::duration<double>(run.motion.span).count(), run.changeFrames,
        100 * run.settle.idleCpu, run.idleFrames, 100 * run.settle.cursorCpu, run.cursorFrames,
        loadAverage());
    printStages(codec + " motion", Result{{}, run.motion, run.stages});
    // Of the encode and decode stages, what the encoder and the decoder take themselves; the rest
    // of each is a wait for the picture before.
    std::printf("%s motion: the encoder itself %.2f ms, the decoder itself %.2f ms\n", codec.c_str(),
                run.stages["encoder_run"], run.stages["decoder_run"]);
    std::fflush(stdout);
    return run;
}

// When the picture reached its final quality after the change: from the first moment on which
// it stayed within 1 dB of what it showed five seconds after (of at most 50 dB, the finest that
// counts), each measured as the PSNR against `reference`.
double settledAfter(const Settle& settle, const std::vector<std::uint8_t>& reference) {
    const double goal = std::min(psnr(settle.final, reference), 50.0) - 1;
    double at = std::chrono::duration<double>(settleSpan).count();
    for (auto it = settle.seen.rbegin(); it != settle.seen.rend() && psnr(it->second, reference) >= goal;
         ++it) {
        at = it->first;
    }
    return at;
}

// The PSNR of what the viewer showed at the last moment no later than `seconds` after the change.
double psnrAt(const Settle& settle, double seconds, const std::vector<std::uint8_t>& reference) {
    const std::vector<std::uint8_t>* shown = nullptr;
    for (const auto& [at, luma] : settle.seen) {
        if (at <= seconds) {
            shown = &luma;
        }
    }
    return shown ? psnr(*shown, reference) : 0;
}

// Against H.264's picture five seconds after the change, the finest this benchmark sees of the
// new text: HEVC's settle time and quality, beside H.264's.
void printCodecs(const CodecRun& h264, const CodecRun& hevc) {
    const std::vector<std::uint8_t>& reference = h264.settle.final;
    for (const CodecRun* run : {&h264, &hevc}) {
        std::printf("%s after a whole screen of new text, PSNR against H.264's final picture:",
                    run->codec.c_str());
        for (const double at : {0.1, 0.25, 0.5, 1.0, 2.0}) {
            std::printf(" %.2f s %.2f dB,", at, psnrAt(run->settle, at, reference));
        }
        std::printf(" 5 s %.2f dB; settled after %.2f s\n", psnr(run->settle.final, reference),
                    settledAfter(run->settle, reference));
    }
    for (const CodecRun* run : {&h264, &hevc}) {
        const std::string& c = run->codec;
        std::printf("BENCH glass_%s_psnr_1s_after_change %.2f dB\n", c.c_str(),
                    psnrAt(run->settle, 1.0, reference));
        std::printf("BENCH host_cpu_idle_%s %.2f %%\n", c.c_str(), 100 * run->settle.idleCpu);
        std::printf("BENCH glass_%s_frames_after_change %d frames\n", c.c_str(), run->changeFrames);
        std::printf("BENCH glass_%s_frames_while_idle %d frames\n", c.c_str(), run->idleFrames);
        std::printf("BENCH host_cpu_cursor_%s %.2f %%\n", c.c_str(), 100 * run->settle.cursorCpu);
        std::printf("BENCH glass_%s_frames_with_cursor %d frames\n", c.c_str(), run->cursorFrames);
        std::printf("BENCH glass_motion_%s_median %.1f ms\n", c.c_str(), run->motion.median());
        std::printf("BENCH glass_motion_%s_fps %.1f fps\n", c.c_str(), run->motion.fps());
        for (const char* stage : stageNames) {
            const auto found = run->stages.find(stage);
            std::printf("BENCH glass_motion_%s_stage_%s %.2f ms\n", c.c_str(), stage,
                        found == run->stages.end() ? 0.0 : found->second);
        }
    }
    std::printf("BENCH glass_hevc_final_psnr_vs_h264 %.2f dB\n", psnr(hevc.settle.final, reference));
    std::printf("BENCH h264_settle_after_change %.2f s\n", settledAfter(h264.settle, reference));
    std::printf("BENCH glass_motion_hevc_vs_h264 %.3f ratio\n",
                ratio(hevc.motion.median(), h264.motion.median()));
    std::printf("BENCH hevc_settle_after_change %.2f s\n", settledAfter(hevc.settle, reference));
    std::printf("BENCH glass_motion_fps_hevc_vs_h264 %.3f ratio\n",
                ratio(hevc.motion.fps(), h264.motion.fps()));
}

}  // namespace

// Arguments, for looking closer: "tiny", "small", "motion" or "motion_noise" runs only the works named,
// "hevc" the comparison with a viewer that offers only HEVC (alone when no work is named), "--unloaded"
// leaves out the runs beside stress-ng, "--two-cores" runs only those on two cores each, "--no-stand-ins"
// the stand-ins, "--keep" keeps the stage records and names their folder.
static int benchmark(const std::vector<std::string>& arguments) {
    const auto given = [&](const std::string& word) {
        return std::find(arguments.begin(), arguments.end(), word) != arguments.end();
    };
    const auto home = std::filesystem::temp_directory_path() / ("pravio-glass-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);

    std::unique_ptr<ToolProcess> hostServer;
    const auto hostDisplay = startHostDisplay(hostServer);
    if (!hostDisplay) {
        std::fprintf(stderr, "no host X server: %s\n", hostServer->output().c_str());
        return 1;
    }
    HostScreen screen(*hostDisplay);

    const int vncPort = 20000 + ::getpid() % 20000;
    // x0vncserver's own program, not its wrapper script, so its CPU time is its own.
    ToolProcess vncServer({"X0tigervnc", "-display", *hostDisplay, "-SecurityTypes", "None", "-localhost",
                           "-rfbport", std::to_string(vncPort)});
    if (!vncServer.waitForOutput("Listening", 30s)) {
        std::fprintf(stderr, "x0vncserver never listened: %s\n", vncServer.output().c_str());
        return 1;
    }
    Probe probe;
    const std::string allCpus = everyCpu();

    using Work = Outcome (*)(HostScreen&, Probe&, const Placement&, pid_t);
    const auto runBoth = [&](Ours& ours, Work work, const std::string& name,
                             const std::optional<Pinning>& pinning) -> std::optional<Result> {
        const auto timesBefore = cpuTimes();
        Result result;
        {
            // On a busy machine TigerVNC's viewer now and then never connects: a second one is
            // started, as a person would start it again.
            std::unique_ptr<TigerViewer> tiger;
            std::optional<Placement> placement;
            for (int attempt = 0; attempt < 3 && !placement; ++attempt) {
                tiger.reset();
                tiger = std::make_unique<TigerViewer>(vncPort, pinning);
                placement = tiger->place();
                if (!placement) {
                    std::fprintf(stderr, "%s: no TigerVNC window: %s\n", name.c_str(),
                                 tiger->output().c_str());
                }
            }
            if (!placement) {
                std::fprintf(stderr, "x0vncserver: %s\n", vncServer.output().c_str());
                return std::nullopt;
            }
            result.theirs = work(screen, probe, *placement, vncServer.pid());
            if (!result.theirs.shown()) {
                std::fprintf(stderr, "%s: TigerVNC showed nothing: %s\n", name.c_str(),
                             tiger->output().c_str());
            }
        }
        const auto placement = ours.open(screen);
        if (!placement) {
            return std::nullopt;
        }
        result.ours = work(screen, probe, *placement, ours.host());
        if (given("--keep")) {
            std::ofstream kept(home / (name + ".sights"));
            for (const Change& change : result.ours.changes) {
                kept << "change " << ns(change.at) << " " << (change.seen ? ns(*change.seen) : 0) << "\n";
            }
            for (const auto& sight : result.ours.sights) {
                kept << "sight " << ns(sight.at) << " " << sight.value << "\n";
            }
        }
        ours.close();
        const auto timesAfter = cpuTimes();
        long long all = 0;
        for (std::size_t i = 0; i < timesAfter.size() && i < timesBefore.size(); ++i) {
            all += timesAfter[i] - timesBefore[i];
        }
        const double steal =
            timesAfter.size() > 7 && all > 0 ? 100.0 * (timesAfter[7] - timesBefore[7]) / all : 0;
        result.stages = stages(result.ours, readRecords(ours.stageFiles()));
        std::printf(
            "%s: TigerVNC median %.1f ms, p95 %.1f ms, %.1f shown/s (%zu of %zu), %.0f %% CPU; Pravio median "
            "%.1f ms, p95 %.1f ms, %.1f shown/s (%zu of %zu), %.0f %% CPU; stages followed for %.0f; load "
            "%.1f, "
            "steal %.1f %%\n",
            name.c_str(), result.theirs.median(), result.theirs.p95(), result.theirs.fps(),
            result.theirs.shown(), result.theirs.changes.size(),
            100 * result.theirs.cpu / std::chrono::duration<double>(result.theirs.span).count(),
            result.ours.median(), result.ours.p95(), result.ours.fps(), result.ours.shown(),
            result.ours.changes.size(),
            100 * result.ours.cpu / std::chrono::duration<double>(result.ours.span).count(),
            result.stages["followed"], loadAverage(), steal);
        printStages(name, result);
        std::fflush(stdout);
        return result;
    };

    // Each work of each variant, TigerVNC first and then ours, into the phase.
    // The tiny change only as the machine is: beside the small one it shows what the size of a
    // change costs.
    const std::pair<const char*, Work> works[] = {
        {"tiny", runTiny}, {"small", runSmall}, {"motion", runScrolling}, {"motion_noise", runNoise}};
    const auto measure = [&](Ours& ours, Phase& phase, const std::vector<Variant>& variants) {
        for (const Variant& variant : variants) {
            std::optional<Pinning> pinning;
            if (variant.twoCores) {
                pinning = twoCoresEach();
                if (!pinning) {
                    std::fprintf(stderr, "fewer than four CPUs: no runs on two cores\n");
                    continue;
                }
                pin(ours.host(), pinning->host);
                pin(vncServer.pid(), pinning->host);
                pin(ours.viewer(), pinning->viewer);
            }
            std::unique_ptr<ToolProcess> stress;
            if (variant.loaded) {
                stress = std::make_unique<ToolProcess>(
                    std::vector<std::string>{"stress-ng", "--cpu", "8", "--quiet"});
            }
            bool failed = false;
            for (const auto& [name, work] : works) {
                const bool chosen =
                    given("tiny") || given("small") || given("motion") || given("motion_noise");
                if ((chosen && !given(name)) || (std::string(name) == "tiny" && !variant.suffix.empty())) {
                    continue;
                }
                const std::string label = name + variant.suffix;
                auto result = runBoth(ours, work, phase.prefix + label, pinning);
                if (!result) {
                    failed = true;
                    break;
                }
                phase.labels.push_back(label);
                phase.results[label] = std::move(*result);
            }
            if (stress) {
                // stress-ng stops its workers when asked to end.
                stress->terminate();
                stress->waitForExit(10s);
            }
            if (pinning) {
                pin(ours.host(), allCpus);
                pin(vncServer.pid(), allCpus);
                pin(ours.viewer(), allCpus);
            }
            if (failed) {
                return false;
            }
        }
        return true;
    };

    std::vector<Variant> variants{{""}, {"_two_cores", true, false}};
    if (!given("--unloaded")) {
        variants.push_back({"_loaded", false, true});
        variants.push_back({"_two_cores_loaded", true, true});
    }
    if (given("--two-cores")) {
        std::erase_if(variants, [](const Variant& variant) { return !variant.twoCores; });
    }
    // The program first: it finds its host on the network, where a stand-in host that just quit
    // could still be listed under the same name.
    Phase program{"", {}, {}};
    const bool anyWork = given("tiny") || given("small") || given("motion") || given("motion_noise");
    const bool codecs = given("hevc") || (!anyWork && !given("--two-cores"));
    std::optional<CodecRun> h264Run, hevcRun;
    {
        auto ours = Program::start(*hostDisplay, home);
        if (!ours) {
            return 1;
        }
        // The program's own windows (its pairing panel) stay on the host's screen after pairing
        // only where it leaves them: the benchmark's screen goes over them.
        screen.raise();
        if ((anyWork || !given("hevc")) && !measure(*ours, program, variants)) {
            return 1;
        }
        if (codecs) {
            // A second pair of the program, its viewer offering only HEVC, on the same screens.
            std::filesystem::create_directories(home / "hevc");
            auto hevc = Program::start(*hostDisplay, home / "hevc", "hevc");
            if (!hevc) {
                return 1;
            }
            screen.raise();
            h264Run = runCodec("h264", *ours, screen, probe);
            hevcRun = runCodec("hevc", *hevc, screen, probe);
            if (!h264Run || !hevcRun) {
                return 1;
            }
        }
    }
    Phase standIns{"standin_", {}, {}};
    const std::vector<Variant> standInVariants{{""}};
    if (!given("--no-stand-ins") && (anyWork || !given("hevc"))) {
        auto ours = StandIns::start(*hostDisplay, home);
        if (!ours || !measure(*ours, standIns, standInVariants)) {
            return 1;
        }
    }

    printDetails(standIns);
    printDetails(program);
    printHeadlines(standIns, standInVariants);
    printHeadlines(program, variants);
    if (h264Run && hevcRun) {
        printCodecs(*h264Run, *hevcRun);
    }
    std::fflush(stdout);
    if (given("--keep")) {
        std::printf("stage records kept in %s\n", home.c_str());
    } else {
        std::filesystem::remove_all(home);
    }
    return 0;
}

// Stopped from outside, the benchmark takes what it started with it: its children share its
// process group, and the signal goes to the whole group (this process too, by then as it would
// without a handler).
extern "C" void onStop(int signal) {
    std::signal(signal, SIG_DFL);
    ::kill(0, signal);
}

int main(int argc, char** argv) {
    std::signal(SIGTERM, onStop);
    std::signal(SIGHUP, onStop);
    // Thrown or not, what the benchmark started ends with it.
    try {
        return benchmark({argv + 1, argv + argc});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_glass: %s\n", error.what());
        return 1;
    }
}
