// Typing 1,000 distinct characters that are on no key of the layout (CJK ideographs), so every one
// needs a spare key code, into a real GTK entry: wall time until the entry holds them and how many
// did not arrive in their place (lost or replaced), ours against `xdotool type` (which remaps a key code per
// character as well) on the same entry in the same run. Needs an X display with a window manager (run it
// inside scripts/testenv).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "Utf8.h"
#include "host/control/InputInjector.h"
#include "host/x11/XTestInputSink.h"
#include "support/x11/WatchTestProcess.h"

using namespace Pravio;
using Bench::utf8;
using namespace std::chrono_literals;

namespace {

constexpr int characters = 1000;

std::size_t codePoints(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

struct Entry {
    WatchTesting::WatchTestProcess process;

    std::string text() {
        process.writeLine("text");
        const auto line = process.readLine();
        return line ? nlohmann::json::parse(*line).get<std::string>() : std::string();
    }
    void clear() {
        process.writeLine("clear");
        process.readLine();
    }
};

struct Result {
    double milliseconds;
    std::size_t lost;
};

// Waits until the entry stops changing (or holds everything), then counts what arrived.
Result await(Entry& entry, const std::string& expected, std::chrono::steady_clock::time_point start) {
    std::string text;
    std::string previous;
    auto lastChange = std::chrono::steady_clock::now();
    for (;;) {
        text = entry.text();
        const auto now = std::chrono::steady_clock::now();
        if (text != previous) {
            previous = text;
            lastChange = now;
        }
        if (text == expected || now - lastChange > 2s) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    const double ms = std::chrono::duration<double, std::milli>(lastChange - start).count();
    std::size_t matching = 0;
    for (std::size_t i = 0; i < text.size() && i < expected.size() && text[i] == expected[i]; ++i) {
        matching += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    }
    const std::size_t wanted = codePoints(expected);
    return {ms, wanted - std::min(wanted, matching)};
}

}  // namespace

int main() {
    const char* display = std::getenv("DISPLAY");
    if (!display) {
        std::fprintf(stderr, "needs DISPLAY (run inside scripts/testenv)\n");
        return 1;
    }
    const std::string script = std::string(PRAVIO_SOURCE_DIR) + "/tests/data/input/typing_entry.py";
    Entry entry{WatchTesting::WatchTestProcess({"/usr/bin/python3", script},
                                               {{"NO_AT_BRIDGE", "1"}, {"DBUS_SESSION_BUS_ADDRESS", ""}})};
    if (entry.process.readLine(20s) != "ready") {
        std::fprintf(stderr, "the entry window did not come up\n");
        return 1;
    }
    std::string text;
    for (int i = 0; i < characters; ++i) {
        text += utf8(0x4E00 + char32_t(i));
    }

    auto sink = X11::XTestInputSink::open(display);
    if (!sink) {
        std::fprintf(stderr, "no XTest\n");
        return 1;
    }
    InputInjector injector(*sink, InputInjector::Environment{});
    entry.clear();
    auto start = std::chrono::steady_clock::now();
    injector.apply(Input{.kind = InputKind::text, .text = text}, {0, 0, 400, 60});
    const Result ours = await(entry, text, start);
    sink.reset();

    entry.clear();
    start = std::chrono::steady_clock::now();
    char file[] = "/tmp/pravio-typing-XXXXXX";
    const int fd = ::mkstemp(file);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::fprintf(stderr, "can't write the text for xdotool\n");
        return 1;
    }
    ::close(fd);
    const int status = std::system(("xdotool type --delay 0 --file " + std::string(file)).c_str());
    ::unlink(file);
    const Result theirs = await(entry, text, start);

    std::printf("ours: %.0f ms, %zu of %d lost; xdotool (exit %d): %.0f ms, %zu lost\n", ours.milliseconds,
                ours.lost, characters, status, theirs.milliseconds, theirs.lost);
    std::printf("BENCH typing_1000_spare_keycode_chars_ms %.0f ms\n", ours.milliseconds);
    std::printf("BENCH typing_1000_spare_keycode_chars_lost %zu chars\n", ours.lost);
    std::printf("BENCH typing_xdotool_1000_chars_ms %.0f ms\n", theirs.milliseconds);
    std::printf("BENCH typing_xdotool_1000_chars_lost %zu chars\n", theirs.lost);
    std::printf("BENCH typing_time_vs_xdotool %.2f ratio\n", ours.milliseconds / theirs.milliseconds);
    return 0;
}
