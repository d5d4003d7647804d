// From pairing's last digit to every card with its picture. The host program runs on the X
// server's desktop with six windows open; a viewer (the viewing library, as the program holds it)
// asks to pair, and the clock starts as the code is handed over, the moment the person types its
// last digit. It stops once the viewer holds a thumbnail for every display and window the host
// lists: what the device page's cards show. A host takes the thumbnails of a refresh before it
// sends the refresh's lists, so the first pictures come before the cards they belong to.
//
// Beside it, in the same run and against the same host, a bare client of the wire library pairs the
// same way and notes when each list and each thumbnail arrives. From those times come the floor
// (every card listed, pictures or not) and the same figure for a viewer that drops a thumbnail
// whose id it hasn't seen listed yet, so that a card gets its picture only when the host takes
// that thumbnail again.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OnQueue.h"
#include "shared/base/Defaults.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/Identity.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Pair.h"
#include "shared/messages/Welcome.h"
#include "shared/messages/Windows.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/JSONCoding.h"
#include "support/HostClient.h"
#include "support/TestIdentity.h"
#include "support/ToolProcess.h"
#include "viewing/Viewer.h"

namespace {

using namespace Pravio;
using Bench::onQueue;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int rounds = 5;
constexpr int windowCount = 6;
constexpr auto roundLimit = 30s;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Six windows of one application, each of its own colour and size, spread over the screen.
constexpr const char* windowsScript = R"(
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk, GLib
count = int(sys.argv[1])
css = Gtk.CssProvider()
css.load_from_data(b''.join(b'#w%d { background-color: #%02x%02x%02x; }' % (i, 40 + 30 * i, 200 - 25 * i, 90 + 20 * i)
                           for i in range(count)))
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
windows = []
for i in range(count):
    win = Gtk.Window(title='Card bench %d' % i)
    win.set_default_size(360 + 40 * i, 240 + 30 * i)
    win.move(60 + 380 * (i % 3), 60 + 420 * (i // 3))
    box = Gtk.EventBox()
    box.set_name('w%d' % i)
    win.add(box)
    win.show_all()
    windows.append(win)
def ready():
    if all(w.get_window() and w.get_window().is_viewable() for w in windows):
        print('READY', flush=True)
        return False
    return True
GLib.timeout_add(50, ready)
Gtk.main()
)";

// The host program in a folder of its own; it prints its port and each pairing code.
class HostProgram {
public:
    explicit HostProgram(std::filesystem::path home) : home_(std::move(home)) {}

    bool start() {
        process_ = std::make_unique<Testing::ToolProcess>(std::vector<std::string>{
            "env", "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(), "XDG_STATE_HOME=" + (home_ / "state").string(),
            "PRAVIO_PORT=0", PRAVIO_BENCH_HOST, "--name", "Pravio card bench " + std::to_string(::getpid())});
        const auto line = lineAfter("PORT ", 0);
        port_ = line ? static_cast<std::uint16_t>(std::stoi(*line)) : 0;
        return port_ != 0;
    }
    std::uint16_t port() const { return port_; }
    std::size_t outputSize() const { return process_->output().size(); }
    // The first pairing code the host shows after `from` characters of its output.
    std::optional<std::string> codeAfter(std::size_t from) { return lineAfter("PAIRING ", from); }
    std::string output() const { return process_->output(); }

private:
    std::optional<std::string> lineAfter(const std::string& prefix, std::size_t from) {
        for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
            const std::string text = process_->output();
            if (const auto at = text.find(prefix, from); at != std::string::npos) {
                if (const auto end = text.find('\n', at); end != std::string::npos) {
                    return text.substr(at + prefix.size(), end - at - prefix.size());
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    std::filesystem::path home_;
    std::unique_ptr<Testing::ToolProcess> process_;
    std::uint16_t port_ = 0;
};

struct Times {
    double cards = 0;     // s from the code to every card listed
    double pictures = 0;  // s to every card with its picture
};

// The viewer pairs; from the code to the lists, and to a picture for every card they hold.
std::optional<Times> viewerRound(HostProgram& host, const std::filesystem::path& folder, int round) {
    SerialQueue main("bench.main");
    Defaults defaults(folder / ("viewer-" + std::to_string(round) + ".json"));
    const auto tls = Testing::makeTestIdentity();
    const Identity client = *Identity::make(tls.privateKey);
    Viewer::Options options;
    options.loadIdentity = [client] { return std::optional<Identity>(client); };
    std::shared_ptr<Viewer> viewer;
    onQueue(main, [&] { viewer = Viewer::make(defaults, main, std::move(options)); });
    const std::size_t from = host.outputSize();
    auto link = onQueue(main, [&] { return viewer->connectToAddress("127.0.0.1", host.port()); });
    const auto code = host.codeAfter(from);
    const auto finish = [&] { onQueue(main, [&] { viewer.reset(); }); };
    if (!code) {
        std::fprintf(stderr, "no pairing code for the viewer\n");
        finish();
        return std::nullopt;
    }
    for (const auto until = Clock::now() + 20s;
         Clock::now() < until && !onQueue(main, [&] { return link->phase() == HostLink::Phase::pairing; });) {
        std::this_thread::sleep_for(2ms);
    }
    struct Seen {
        std::optional<Clock::time_point> cards;
        std::optional<Clock::time_point> pictures;
    };
    auto seen = std::make_shared<Seen>();
    std::promise<void> done;
    Clock::time_point start;
    onQueue(main, [&] {
        link->addListener([raw = link.get(), seen, &done] {
            if (seen->pictures || raw->phase() != HostLink::Phase::connected || raw->displays().empty() ||
                raw->windows().size() < windowCount) {
                return;
            }
            const auto now = Clock::now();
            if (!seen->cards) {
                seen->cards = now;
            }
            const bool all =
                std::all_of(raw->displays().begin(), raw->displays().end(),
                            [&](const DisplayInfo& d) { return raw->displayThumbnails().contains(d.id); }) &&
                std::all_of(raw->windows().begin(), raw->windows().end(),
                            [&](const WindowInfo& w) { return raw->thumbnails().contains(w.id); });
            if (all) {
                seen->pictures = now;
                done.set_value();
            }
        });
        start = Clock::now();
        link->submitCode(*code);
    });
    const bool pictured = done.get_future().wait_for(roundLimit) == std::future_status::ready;
    Times times;
    onQueue(main, [&] {
        if (pictured) {
            times = {seconds(*seen->cards - start), seconds(*seen->pictures - start)};
        } else {
            std::fprintf(
                stderr,
                "the viewer's cards lack pictures: phase %s, %zu displays (%zu pictures), %zu windows "
                "(%zu pictures)\n",
                phaseName(link->phase()).c_str(), link->displays().size(), link->displayThumbnails().size(),
                link->windows().size(), link->thumbnails().size());
        }
        viewer->disconnect(link->key());
    });
    std::this_thread::sleep_for(300ms);
    finish();
    if (!pictured) {
        return std::nullopt;
    }
    return times;
}

struct WireTimes {
    double cards = 0;
    double picturesKeptEarly = 0;     // every listed id with a thumbnail, whenever it came
    double picturesDroppedEarly = 0;  // every listed id with a thumbnail that came after its list
};

// A bare client pairs; the arrival of each list and thumbnail, read under both rules.
std::optional<WireTimes> wireRound(HostProgram& host) {
    SerialQueue queue("bench.client");
    Testing::HostClient client(queue, host.port());
    const std::size_t from = host.outputSize();
    client.greet("Card bench client");
    const auto welcomed = client.next(MessageType::welcome, 10s);
    const auto welcome = welcomed ? decodeJSON<Welcome>(ByteView(welcomed->body)) : std::nullopt;
    const auto code = host.codeAfter(from);
    if (!welcome || !code) {
        std::fprintf(stderr, "the bare client got no welcome or code\n");
        return std::nullopt;
    }
    const auto start = Clock::now();
    client.send(MessageType::pair, encodeJSON(Pair{client.pairProof(*code, welcome->nonce.value_or(""))}));

    enum class Kind { window, display };
    std::map<Kind, std::optional<Clock::time_point>> listedAt;
    std::map<Kind, std::set<std::uint32_t>> listed;
    std::map<std::pair<Kind, std::uint32_t>, Clock::time_point> firstAny;
    std::map<std::pair<Kind, std::uint32_t>, Clock::time_point> firstAfterList;
    const auto settle = [&](bool afterList) -> std::optional<Clock::time_point> {
        if (!listedAt[Kind::window] || !listedAt[Kind::display] ||
            listed[Kind::window].size() < windowCount) {
            return std::nullopt;
        }
        Clock::time_point last = std::max(*listedAt[Kind::window], *listedAt[Kind::display]);
        for (const Kind kind : {Kind::window, Kind::display}) {
            for (const std::uint32_t id : listed[kind]) {
                const auto& arrivals = afterList ? firstAfterList : firstAny;
                const auto found = arrivals.find({kind, id});
                if (found == arrivals.end()) {
                    return std::nullopt;
                }
                last = std::max(last, found->second);
            }
        }
        return last;
    };
    WireTimes times;
    std::optional<Clock::time_point> kept;
    for (const auto until = start + roundLimit; Clock::now() < until;) {
        auto message = client.next(100ms);
        if (!message) {
            continue;
        }
        const auto now = Clock::now();
        const auto type = messageTypeFromCode(message->header.rawType);
        if (type == MessageType::ping) {
            client.send(MessageType::pong, asText(message->body));
        } else if (type == MessageType::windows || type == MessageType::displays) {
            const Kind kind = type == MessageType::windows ? Kind::window : Kind::display;
            std::set<std::uint32_t> ids;
            if (type == MessageType::windows) {
                for (const auto& w :
                     decodeJSON<Windows>(ByteView(message->body)).value_or(Windows{}).windows) {
                    ids.insert(w.id);
                }
            } else {
                for (const auto& d :
                     decodeJSON<Displays>(ByteView(message->body)).value_or(Displays{}).displays) {
                    ids.insert(d.id);
                }
            }
            if (!listedAt[kind]) {
                listedAt[kind] = now;
                listed[kind] = ids;
            }
        } else if (type == MessageType::thumbnail || type == MessageType::displayThumbnail) {
            if (const auto thumbnail = parseThumbnail(message->body)) {
                const Kind kind = type == MessageType::thumbnail ? Kind::window : Kind::display;
                firstAny.emplace(std::pair{kind, thumbnail->id}, now);
                if (listedAt[kind] && listed[kind].contains(thumbnail->id)) {
                    firstAfterList.emplace(std::pair{kind, thumbnail->id}, now);
                }
            }
        }
        if (!kept) {
            kept = settle(false);
        }
        if (kept && listedAt[Kind::window] && listedAt[Kind::display]) {
            times.cards = seconds(std::max(*listedAt[Kind::window], *listedAt[Kind::display]) - start);
            times.picturesKeptEarly = seconds(*kept - start);
        }
        if (const auto dropped = settle(true)) {
            times.picturesDroppedEarly = seconds(*dropped - start);
            return times;
        }
    }
    std::fprintf(stderr, "the bare client's cards were still without pictures after %.0f s\n",
                 seconds(roundLimit));
    return std::nullopt;
}

std::string machineLoad() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen + " on " + std::to_string(std::thread::hardware_concurrency()) +
           " CPUs";
}

}  // namespace

int main() {
    const auto folder =
        std::filesystem::temp_directory_path() / ("pravio-card-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Testing::ToolProcess windows({"/usr/bin/python3", "-c", windowsScript, std::to_string(windowCount)});
    if (!windows.waitForOutput("READY", 30s)) {
        std::fprintf(stderr, "the windows never showed: %s\n", windows.output().c_str());
        return 1;
    }
    HostProgram host(folder / "host");
    if (!host.start()) {
        std::fprintf(stderr, "the host program never listened: %s\n", host.output().c_str());
        return 1;
    }
    std::printf("load %s\n", machineLoad().c_str());
    std::vector<double> cards, pictures, wireCards, keptEarly, droppedEarly;
    for (int round = 0; round < rounds; ++round) {
        const auto ours = viewerRound(host, folder, round);
        const auto wire = wireRound(host);
        if (!ours || !wire) {
            std::fprintf(stderr, "round %d failed\n%s\n", round, host.output().c_str());
            std::filesystem::remove_all(folder);
            return 1;
        }
        cards.push_back(ours->cards);
        pictures.push_back(ours->pictures);
        wireCards.push_back(wire->cards);
        keptEarly.push_back(wire->picturesKeptEarly);
        droppedEarly.push_back(wire->picturesDroppedEarly);
        std::printf(
            "round %d: viewer cards %.2f s, pictures %.2f s; bare client cards %.2f s, pictures %.2f s "
            "kept early, %.2f s dropped early\n",
            round, ours->cards, ours->pictures, wire->cards, wire->picturesKeptEarly,
            wire->picturesDroppedEarly);
    }
    std::filesystem::remove_all(folder);
    std::printf(
        "medians of %d rounds: viewer cards %.2f s, pictures %.2f s; bare client cards %.2f s, pictures "
        "%.2f s kept early, %.2f s dropped early; load %s\n",
        rounds, median(cards), median(pictures), median(wireCards), median(keptEarly), median(droppedEarly),
        machineLoad().c_str());
    std::printf("BENCH pair_to_every_card %.2f s\n", median(cards));
    std::printf("BENCH pair_to_every_card_picture_dropping_early %.2f s\n", median(droppedEarly));
    std::printf("BENCH pair_to_every_card_picture_vs_dropping_early %.2f ratio\n",
                median(pictures) / std::max(1e-6, median(droppedEarly)));
    std::printf("BENCH pair_to_every_card_picture %.2f s\n", median(pictures));
    return 0;
}
