// What a paired device's typing costs the host, on the test desktop's X server (run it inside
// scripts/testenv), each beside the same host at rest in the same run:
// - the test host under a flood of text messages of 50,000 characters for 20 s: its peak resident
//   memory, and the longest its main queue took to welcome another session of the device (a probe
//   every 100 ms);
// - the program (its Qt event loop on the same X server, accessibility on) typing 20,000 distinct
//   characters that are on no key (CJK ideographs, each needing a spare key code) into a window of
//   another client, beside the same number of characters on the keyboard: the longest welcome;
// - the program typing 10,000 characters into its own window: the longest welcome, and the lines Qt
//   printed (its accessibility bridge's complaints about keys the registry didn't answer in time).
#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Utf8.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Input.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/wire/JSONCoding.h"
#include "support/HostClient.h"
#include "support/ScratchDirectory.h"
#include "support/ToolProcess.h"

namespace {

using namespace Pravio;
using Bench::utf8;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The first number after `marker` in the output, once there is one.
std::optional<std::string> numberAfter(const Testing::ToolProcess& process, const std::string& marker,
                                       std::chrono::milliseconds timeout) {
    for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
        const std::string output = process.output();
        const auto at = output.find(marker);
        if (at == std::string::npos) {
            continue;
        }
        const auto start = at + marker.size();
        const auto end = output.find_first_not_of("0123456789", start);
        if (end != std::string::npos && end > start) {
            return output.substr(start, end - start);
        }
    }
    return std::nullopt;
}

// Resident memory of a process in MiB (VmRSS).
double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

// A window of another client that takes the keyboard focus and reads what it is sent, so the
// typed keys land somewhere that keeps up.
class KeySink {
public:
    KeySink() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const std::uint32_t values[] = {screen->white_pixel,
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 60, 60, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection_, window_);
        xcb_flush(connection_);
        reader_ = std::thread([this] {
            while (!stop_.load()) {
                if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                    keys_ += (event->response_type & 0x7f) == XCB_KEY_PRESS;
                    std::free(event);
                } else {
                    std::this_thread::sleep_for(1ms);
                }
            }
        });
    }
    ~KeySink() {
        stop_ = true;
        reader_.join();
        xcb_disconnect(connection_);
    }
    // Gives the window the focus (again: the window manager may have given it elsewhere).
    void focus() {
        std::this_thread::sleep_for(300ms);
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    long keys() const { return keys_.load(); }

    // Gives the focus to the top-level window of process `pid` that the window manager manages.
    bool focusWindowOf(pid_t pid) {
        xcb_intern_atom_reply_t* list = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, 16, "_NET_CLIENT_LIST"), nullptr);
        xcb_intern_atom_reply_t* wmPid =
            xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, 11, "_NET_WM_PID"), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_get_property_reply_t* clients = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root, list->atom, XCB_ATOM_WINDOW, 0, 4096),
            nullptr);
        bool found = false;
        if (clients) {
            const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(clients));
            const int count = xcb_get_property_value_length(clients) / 4;
            for (int i = 0; i < count && !found; ++i) {
                xcb_get_property_reply_t* owner = xcb_get_property_reply(
                    connection_,
                    xcb_get_property(connection_, 0, windows[i], wmPid->atom, XCB_ATOM_CARDINAL, 0, 1),
                    nullptr);
                if (owner && xcb_get_property_value_length(owner) == 4 &&
                    *static_cast<const std::uint32_t*>(xcb_get_property_value(owner)) == std::uint32_t(pid)) {
                    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, windows[i],
                                        XCB_CURRENT_TIME);
                    xcb_flush(connection_);
                    found = true;
                }
                std::free(owner);
            }
        }
        std::free(clients);
        std::free(list);
        std::free(wmPid);
        return found;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> keys_{0};
    std::thread reader_;
};

// One host process in folders of its own on the test desktop, with one paired device that has a
// display stream open.
class Host {
public:
    enum class Kind { testHost, program };
    // What the native viewer asks for: the host follows the text focus for it too.
    inline static const std::vector<std::string> features{"multiStream", "quality", "cursor", "textFocus",
                                                          "clipboard"};

    explicit Host(Kind kind) : kind_(kind) {
        home_.useAs("HOME");
        data_.useAs("XDG_DATA_HOME");
        config_.useAs("XDG_CONFIG_HOME");
        state_.useAs("XDG_STATE_HOME");
        ::setenv("PRAVIO_PORT", "0", 1);
        ::setenv("PRAVIO_AUTOCONNECT", "1", 1);
        if (kind == Kind::testHost) {
            process_.emplace(std::vector<std::string>{PRAVIO_BENCH_HOST, "--name", "Bench host"});
        } else {
            process_.emplace(std::vector<std::string>{PRAVIO_PROGRAM});
        }
        ::unsetenv("PRAVIO_PORT");
        ::unsetenv("PRAVIO_AUTOCONNECT");
        const auto port = kind == Kind::testHost ? numberAfter(*process_, "PORT ", 30s)
                                                 : numberAfter(*process_, "Listening on port ", 30s);
        if (!port) {
            fail("the host did not start");
        }
        port_ = static_cast<std::uint16_t>(std::stoi(*port));
        device_ = std::make_unique<Testing::HostClient>(queue, port_);
        device_->greet("Bench device", std::nullopt, features);
        const auto welcome = device_->next(MessageType::welcome, 30s);
        const auto nonce = welcome ? nlohmann::json::parse(asText(welcome->body)).value("nonce", "") : "";
        const auto code = pairingCode();
        if (!code) {
            fail("no pairing code");
        }
        device_->send(MessageType::pair, encodeJSON(Pair{device_->pairProof(*code, nonce)}));
        const auto outcome = device_->next(MessageType::pairOutcome, 30s);
        if (!outcome || !decodeJSON<PairOutcome>(outcome->body)->ok) {
            fail("could not pair");
        }
        const auto displays = device_->next(MessageType::displays, 30s);
        const auto listed = displays ? decodeJSON<Displays>(displays->body) : std::nullopt;
        if (!listed || listed->displays.empty()) {
            fail("no display listed");
        }
        device_->send(MessageType::openStream,
                      encodeJSON(OpenStream{.source = Source::ofDisplay(listed->displays.front().id),
                                            .area = Area{160, 90, 1},
                                            .fps = 1}),
                      1);
        if (!device_->next(MessageType::streamState, 30s)) {
            fail("the stream did not start");
        }
        device_->skipped.clear();
        // The host closes a session it hasn't heard from for 15 s; the device pings as a viewer does.
        keepAlive_ = std::thread([this] {
            while (!stopping_.load()) {
                device_->send(MessageType::ping, std::string(8, '\0'));
                for (int i = 0; i < 30 && !stopping_.load(); ++i) {
                    std::this_thread::sleep_for(100ms);
                }
            }
        });
    }
    ~Host() {
        stopping_ = true;
        keepAlive_.join();
        device_.reset();
        process_->terminate();
        process_->waitForExit(20s);
    }

    void type(const std::string& text) { send(encodeJSON(Input{.kind = InputKind::text, .text = text})); }
    // An input message already encoded.
    void send(const std::string& input) { device_->send(MessageType::input, input, 1); }

    // Seconds from another session's greeting to its welcome: a turn of the host's main queue.
    std::optional<double> welcomeSeconds() {
        try {
            Testing::HostClient probe(queue, port_, {}, device_->identity());
            const auto began = Clock::now();
            probe.greet("Bench device", std::nullopt, features);
            if (!probe.next(MessageType::welcome, 60s)) {
                return std::nullopt;
            }
            return seconds(Clock::now() - began);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // The longest welcome of probes every 100 ms while `busy` holds, or for `span` at least.
    double longestWelcome(Clock::duration span, const std::function<bool()>& busy = {}) {
        double longest = 0;
        const auto until = Clock::now() + span;
        while (Clock::now() < until || (busy && busy())) {
            longest = std::max(longest, welcomeSeconds().value_or(60));
            std::this_thread::sleep_for(100ms);
        }
        return longest;
    }

    pid_t pid() const { return process_->pid(); }
    std::string output() const { return process_->output(); }

    SerialQueue queue{"bench.device"};

private:
    [[noreturn]] void fail(const char* what) {
        std::printf("%s: %s\n", what, process_->output().substr(0, 4000).c_str());
        std::exit(1);
    }

    // The code the test host prints, or the one the program's pairing panel shows, read through
    // AT-SPI as a screen reader would.
    std::optional<std::string> pairingCode() {
        if (kind_ == Kind::testHost) {
            return numberAfter(*process_, "PAIRING ", 30s);
        }
        for (auto until = Clock::now() + 60s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
            Testing::ToolProcess reader({"/usr/bin/python3", PRAVIO_SOURCE_DIR "/tests/support/atspi.py",
                                         "text", "Pravio", "Pairing code"});
            reader.waitForExit(30s);
            std::string text = reader.output();
            text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; }),
                       text.end());
            if (text.size() == 8) {
                return text;
            }
        }
        return std::nullopt;
    }

    Kind kind_;
    Testing::ScratchDirectory home_, data_, config_, state_;
    std::optional<Testing::ToolProcess> process_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Testing::HostClient> device_;
    std::atomic<bool> stopping_{false};
    std::thread keepAlive_;
};

struct Flood {
    double restMiB = 0, peakMiB = 0, quietWelcome = 0, floodWelcome = 0;
    long messages = 0;
};

// Text messages of 50,000 characters, 1,250 a second for 20 s, as the flood against the program.
Flood textFlood() {
    KeySink keys;
    Host host(Host::Kind::testHost);
    keys.focus();
    Flood result;
    result.restMiB = residentMiB(host.pid());
    result.quietWelcome = host.longestWelcome(3s);
    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        const std::string input =
            encodeJSON(Input{.kind = InputKind::text, .text = std::string(50'000, 'x')});
        // About as fast as the flood measured against the program: 1,250 messages a second.
        auto next = Clock::now();
        for (const auto until = next + 20s; Clock::now() < until; ++sent) {
            host.send(input);
            next += 800us;
            std::this_thread::sleep_until(next);
        }
        flooding = false;
    });
    std::thread memory([&] {
        while (flooding.load()) {
            result.peakMiB = std::max(result.peakMiB, residentMiB(host.pid()));
            std::this_thread::sleep_for(50ms);
        }
    });
    result.floodWelcome = host.longestWelcome(20s, [&] { return flooding.load(); });
    flood.join();
    memory.join();
    result.messages = sent.load();
    std::printf(
        "text flood on the test host: %ld messages of 50,000 characters in 20 s; resident %.0f MiB at rest, "
        "%.0f MiB at most; another session welcomed within %.3f s at rest, %.3f s during the flood\n",
        result.messages, result.restMiB, result.peakMiB, result.quietWelcome, result.floodWelcome);
    return result;
}

// The lines the program wrote that are not its own log lines (those begin with a time stamp).
std::size_t foreignLines(const std::string& output) {
    std::size_t count = 0;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const bool stamped = line.size() > 12 && line[2] == ':' && line[5] == ':' && line[8] == '.';
        count += !line.empty() && !stamped;
    }
    return count;
}

struct Typing {
    double quiet = 0, onKeyboard = 0, offKeyboard = 0, ownWindow = 0;
    long typedOn = 0, typedOff = 0;
    std::size_t qtLines = 0;
};

Typing programTyping() {
    constexpr int characters = 20'000;
    // Typed at the host's pace of a thousand a second.
    constexpr int intoItsOwnWindow = 10'000;
    Typing result;
    KeySink keys;
    Host host(Host::Kind::program);
    keys.focus();
    // As long as the typing below takes at most, so the figures compare like with like.
    result.quiet = host.longestWelcome(30s);

    // Characters on the keyboard, then as many that are on no key, each in messages of 100.
    auto typeAll = [&](bool offKeyboard, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += offKeyboard ? utf8(0x4E00 + char32_t(i)) : std::string(1, char('a' + i % 26));
            if (text.size() >= (offKeyboard ? 300u : 100u)) {
                host.type(text);
                text.clear();
            }
        }
        if (!text.empty()) {
            host.type(text);
        }
    };
    const long before = keys.keys();
    typeAll(false, characters);
    result.onKeyboard = host.longestWelcome(2s, [&] { return keys.keys() - before < characters; });
    result.typedOn = keys.keys() - before;
    const long middle = keys.keys();
    typeAll(true, characters);
    // Typed at about the speed the spare key codes allow: a good minute for all of them.
    result.offKeyboard = host.longestWelcome(2s, [&, started = Clock::now()] {
        return keys.keys() - middle < characters && Clock::now() - started < 150s;
    });
    result.typedOff = keys.keys() - middle;

    // Into the program's own window, as a person at another device would type into it.
    const std::size_t linesBefore = foreignLines(host.output());
    if (!keys.focusWindowOf(host.pid())) {
        std::printf("the program's window was not found\n");
    }
    std::this_thread::sleep_for(500ms);
    typeAll(false, intoItsOwnWindow);
    result.ownWindow = host.longestWelcome(12s);
    result.qtLines = foreignLines(host.output()) - linesBefore;
    std::printf(
        "the program, another session's longest welcome: %.3f s at rest, %.3f s while typing %ld of %d "
        "characters on the keyboard, %.3f s while typing %ld of %d that are on no key\n",
        result.quiet, result.onKeyboard, result.typedOn, characters, result.offKeyboard, result.typedOff,
        characters);
    std::printf(
        "typing %d characters into the program's own window: longest welcome %.3f s, %zu lines from Qt\n",
        intoItsOwnWindow, result.ownWindow, result.qtLines);
    return result;
}

}  // namespace

// With "flood" or "program" as its argument it runs only that part.
int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs the test desktop (run it inside scripts/testenv)\n");
        return 1;
    }
    const std::string only = argc > 1 ? argv[1] : "";
    const Flood flood = only != "program" ? textFlood() : Flood{};
    const Typing typing = only != "flood" ? programTyping() : Typing{};

    std::printf("BENCH text_flood_messages %ld messages\n", flood.messages);
    std::printf("BENCH text_flood_rest_rss_mb %.0f MiB\n", flood.restMiB);
    std::printf("BENCH text_flood_peak_rss_mb %.0f MiB\n", flood.peakMiB);
    std::printf("BENCH main_thread_longest_stall_quiet_test_host %.3f s\n", flood.quietWelcome);
    std::printf("BENCH main_thread_longest_stall_text_flood %.3f s\n", flood.floodWelcome);
    std::printf("BENCH main_thread_longest_stall_quiet_program %.3f s\n", typing.quiet);
    std::printf("BENCH main_thread_longest_stall_keyboard_text %.3f s\n", typing.onKeyboard);
    std::printf("BENCH main_thread_longest_stall_own_window_text %.3f s\n", typing.ownWindow);
    std::printf("BENCH qt_lines_own_window_text %zu lines\n", typing.qtLines);
    std::printf("BENCH main_thread_longest_stall_offkeyboard_text %.3f s\n", typing.offKeyboard);
    return 0;
}
