// The viewer against a hostile host on loopback, each beside a well-behaved host with the same
// catalog in the same run: the viewer's peak memory while a host sends 4 MB thumbnails for 400
// windows, and while it sends 3.1 MB window lists back to back; and the main thread's CPU time
// until the device page shows a catalog of 10,000 windows, 10,000 applications and 200 displays
// that arrived in one go. The viewer runs whole (host link, device page on the offscreen
// platform); each case runs in a process of its own, so every peak is that case's alone.
#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QScrollArea>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/DevicePage.h"
#include "shared/base/Base64URL.h"
#include "shared/base/Defaults.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/HostID.h"
#include "shared/identity/Identity.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Displays.h"
#include "shared/messages/TextFocus.h"
#include "shared/messages/Welcome.h"
#include "shared/messages/Windows.h"
#include "shared/net/TCPLink.h"
#include "shared/ui/CardGrid.h"
#include "shared/ui/QtMainQueue.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"
#include "viewing/HostLink.h"
#include "viewing/Viewer.h"

namespace {

using namespace Pravio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

constexpr auto floodTime = 20s;

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return 0;
}

double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::shared_ptr<EVP_PKEY> freshKey() {
    return std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

// Runs the event loop until `done` holds.
void runUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(5);
    if (!done()) {
        loop.exec();
    }
}

// Lets queued work (coalesced rebuilds, deferred deletes) run.
void settle() {
    for (int turn = 0; turn < 10; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The host: one TLS connection on its own queue; messages go out one after another, each once the
// one before it is written, so the host itself holds little.
struct BenchHost {
    SerialQueue queue{"bench.host"};
    Identity identity = *Identity::make(freshKey());
    std::optional<tcp::acceptor> acceptor;
    std::shared_ptr<TLSContext> tls = TCPLink::tlsOptions(identity.tls, std::nullopt, true, {});
    std::shared_ptr<TCPLink> link;

    BenchHost() {
        std::error_code error;
        acceptor = TCPLink::listen(queue, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), error);
    }

    std::uint16_t port() const { return acceptor->local_endpoint().port(); }

    std::future<void> acceptOne() {
        auto promise = std::make_shared<std::promise<void>>();
        auto future = promise->get_future();
        queue.post([this, promise] {
            acceptor->async_accept([this, promise](const boost::system::error_code&, tcp::socket socket) {
                TCPLink::accept(std::move(socket), tls,
                                [this, promise](std::shared_ptr<TCPLink> accepted, std::error_code) {
                                    link = std::move(accepted);
                                    promise->set_value();
                                });
            });
        });
        return future;
    }

    // Sends what `next` gives until it gives none; `done` runs on the host's queue after the last.
    void sendAll(std::function<std::optional<Bytes>()> next, std::function<void()> done) {
        queue.post([this, next = std::move(next), done = std::move(done)]() mutable {
            sendNext(std::make_shared<std::function<std::optional<Bytes>()>>(std::move(next)),
                     std::make_shared<std::function<void()>>(std::move(done)));
        });
    }

private:
    void sendNext(std::shared_ptr<std::function<std::optional<Bytes>()>> next,
                  std::shared_ptr<std::function<void()>> done) {
        auto message = (*next)();
        if (!message) {
            (*done)();
            return;
        }
        link->send(std::move(*message), [this, next, done](std::error_code error) {
            if (error) {
                (*done)();
                return;
            }
            sendNext(next, done);
        });
    }
};

template <class Record>
Bytes json(MessageType type, const Record& record) {
    return frame(type, 0, false, asBytes(encodeJSON(record)));
}

// A small real JPEG padded to `size` bytes: decoders stop at its end, the bytes still travel and
// are kept.
Bytes paddedJPEG(std::size_t size, QColor colour) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    Bytes bytes(encoded.begin(), encoded.end());
    if (bytes.size() < size) {
        bytes.resize(size, 0);
    }
    return bytes;
}

Windows windowList(std::size_t count, std::size_t titleLength, int generation) {
    Windows windows;
    for (std::size_t index = 1; index <= count; ++index) {
        WindowInfo window;
        window.id = static_cast<std::uint32_t>(index);
        window.title =
            "Window " + std::to_string(index) + " of generation " + std::to_string(generation) + " ";
        window.title.resize(std::max(window.title.size(), titleLength), 'x');
        window.appID = "app" + std::to_string(index % 50);
        window.appName = "Application " + std::to_string(index % 50);
        window.width = 800;
        window.height = 600;
        window.display = 1;
        window.focused = false;
        window.kind = "window";
        windows.windows.push_back(std::move(window));
    }
    return windows;
}

Displays displayList(std::size_t count) {
    Displays displays;
    for (std::size_t index = 1; index <= count; ++index) {
        DisplayInfo display;
        display.id = static_cast<std::uint32_t>(index);
        display.name = "Display " + std::to_string(index);
        display.width = 1920;
        display.height = 1080;
        displays.displays.push_back(std::move(display));
    }
    return displays;
}

Apps appList(std::size_t count) {
    Apps apps;
    for (std::size_t index = 1; index <= count; ++index) {
        apps.apps.push_back({"app" + std::to_string(index), "Application " + std::to_string(index)});
    }
    return apps;
}

// A viewer whose device page shows one paired bench host.
struct Scene {
    std::filesystem::path folder;
    // As in the program, the main queue outlives everyone who may still post to it (the viewer's
    // network queue among them).
    QtMainQueue& main = *new QtMainQueue;
    std::unique_ptr<Defaults> defaults;
    std::shared_ptr<Viewer> viewer;
    BenchHost host;
    std::shared_ptr<HostLink> link;
    std::unique_ptr<QScrollArea> scroll;
    DevicePage* page = nullptr;

    explicit Scene(const std::filesystem::path& where) : folder(where) {
        defaults = std::make_unique<Defaults>(folder / "defaults.json");
        const Identity client = *Identity::make(freshKey());
        Viewer::Options options;
        options.loadIdentity = [client] { return std::optional<Identity>(client); };
        viewer = Viewer::make(*defaults, main, std::move(options));
        viewer->saveHost({hostID(host.identity.fingerprint), "Bench Host",
                          Base64URL::encode(host.identity.fingerprint), "linux"});
        auto accepted = host.acceptOne();
        link = viewer->connectToAddress("127.0.0.1", host.port());
        runUntil([&] { return accepted.wait_for(0s) == std::future_status::ready; });
        Welcome welcome(hostID(host.identity.fingerprint), "Bench Host", "linux", "1", std::nullopt,
                        Base64URL::encode(Bytes(16, 1)), true);
        send({json(MessageType::welcome, welcome)});
        runUntil([&] { return link->phase() == HostLink::Phase::connected; });
        // As the device page of the menu-bar window places it.
        scroll = std::make_unique<QScrollArea>();
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->resize(440, 420);
        page = new DevicePage(link, viewer, [](const Source&, const std::string&, double, double) {});
        scroll->setWidget(page);
        scroll->show();
        settle();
    }

    ~Scene() {
        scroll.reset();
        viewer->disconnect(link->key());
        link.reset();
        settle();
    }

    // Sends the messages in order and returns once the host has written them all.
    void send(std::vector<Bytes> messages) {
        auto index = std::make_shared<std::size_t>(0);
        auto list = std::make_shared<std::vector<Bytes>>(std::move(messages));
        sendEach([index, list]() -> std::optional<Bytes> {
            if (*index == list->size()) {
                return std::nullopt;
            }
            return (*list)[(*index)++];
        });
    }

    void sendEach(std::function<std::optional<Bytes>()> next) {
        std::atomic<bool> written{false};
        host.sendAll(std::move(next), [&] { written = true; });
        runUntil([&] { return written.load(); });
    }

    // A marker behind everything sent so far: once the viewer shows it, it has taken all before.
    void drain(bool editing) {
        send({json(MessageType::textFocus, TextFocus{editing})});
        runUntil([&] { return link->textEditing() == editing; });
        settle();
    }
};

// Peak memory in MB while 400 windows get a thumbnail each of `thumbnailBytes`, sent twice.
double thumbnails(const std::filesystem::path& folder, std::size_t thumbnailBytes) {
    Scene scene(folder);
    scene.send({json(MessageType::windows, windowList(400, 40, 0))});
    scene.drain(true);
    const Bytes picture = paddedJPEG(thumbnailBytes, Qt::darkCyan);
    for (int round = 0; round < 2; ++round) {
        auto id = std::make_shared<std::uint32_t>(0);
        scene.sendEach([&picture, id]() -> std::optional<Bytes> {
            if (*id == 400) {
                return std::nullopt;
            }
            ++*id;
            return frame(MessageType::thumbnail, 0, false, thumbnailBody(*id, picture));
        });
        scene.drain(round == 0 ? false : true);
    }
    return statusKiB("VmHWM") / 1024.0;
}

// Peak memory in MB while a host sends a 3.1 MB window list, back to back or every 1.5 s.
double catalogFlood(const std::filesystem::path& folder, bool backToBack) {
    Scene scene(folder);
    const Bytes list = json(MessageType::windows, windowList(10000, 176, 0));
    const Bytes changed = json(MessageType::windows, windowList(10000, 176, 1));
    std::printf("window list: %.2f MB\n", list.size() / 1e6);
    const auto end = Clock::now() + floodTime;
    int sent = 0;
    while (Clock::now() < end) {
        if (backToBack) {
            scene.sendEach([&]() -> std::optional<Bytes> {
                if (Clock::now() >= end) {
                    return std::nullopt;
                }
                return ++sent % 2 ? list : changed;
            });
        } else {
            scene.send({++sent % 2 ? list : changed});
            const auto next = Clock::now() + 1500ms;
            runUntil([&] { return Clock::now() >= next; });
        }
    }
    scene.drain(true);
    std::printf("lists sent: %d\n", sent);
    return statusKiB("VmHWM") / 1024.0;
}

// Main-thread CPU seconds from sending the catalog until the device page shows it.
double busy(const std::filesystem::path& folder, std::size_t windows, std::size_t apps,
            std::size_t displays) {
    Scene scene(folder);
    const double before = threadCPUSeconds();
    const auto start = Clock::now();
    scene.send({json(MessageType::displays, displayList(displays)),
                json(MessageType::windows, windowList(windows, 40, 0)),
                json(MessageType::apps, appList(apps))});
    auto* screens = scene.page->findChild<CardGrid*>("screens");
    auto* windowGrid = scene.page->findChild<CardGrid*>("windows");
    const std::size_t wantScreens = std::min(displays, DevicePage::cardLimit);
    const std::size_t wantWindows = std::min(windows, DevicePage::cardLimit) + (apps > 0 ? 1 : 0);
    runUntil([&] {
        return scene.link->apps().size() == apps && scene.link->windows().size() == windows &&
               screens->cards().size() == wantScreens && windowGrid->cards().size() == wantWindows;
    });
    settle();
    const double cpu = threadCPUSeconds() - before;
    std::printf("  catalog shown after %.2f s\n",
                std::chrono::duration<double>(Clock::now() - start).count());
    return cpu;
}

double runCase(const std::string& name, const std::filesystem::path& folder) {
    if (name == "thumbnails-hostile") {
        return thumbnails(folder, 4'000'000);
    }
    if (name == "thumbnails-polite") {
        return thumbnails(folder, 40'000);
    }
    if (name == "flood-hostile") {
        return catalogFlood(folder, true);
    }
    if (name == "flood-polite") {
        return catalogFlood(folder, false);
    }
    if (name == "busy-10000") {
        return busy(folder, 10000, 10000, 200);
    }
    if (name == "busy-small") {
        return busy(folder, 20, 20, 2);
    }
    std::fprintf(stderr, "unknown case %s\n", name.c_str());
    std::exit(2);
}

// Runs one case in a fresh process and takes the figure it prints last.
double inChild(const char* self, const std::string& name) {
    const std::string command = std::string("'") + self + "' " + name;
    FILE* pipe = ::popen(command.c_str(), "r");
    double value = -1;
    char line[512];
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        if (std::sscanf(line, "RESULT %lf", &value) != 1) {
            std::fputs(line, stdout);
        }
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        char folderTemplate[] = "/tmp/pravio-bench-hostile.XXXXXX";
        const std::filesystem::path folder = ::mkdtemp(folderTemplate);
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
        // Nothing is torn down: the figure is printed and the process ends, as the program quits.
        QApplication application(argc, argv);
        const double value = runCase(argv[1], folder);
        std::filesystem::remove_all(folder);
        std::printf("RESULT %.3f\n", value);
        std::fflush(stdout);
        std::_Exit(0);
    }
    const std::array names = {"thumbnails-polite", "thumbnails-hostile", "flood-polite",
                              "flood-hostile",     "busy-small",         "busy-10000"};
    std::vector<double> values;
    for (const char* name : names) {
        std::printf("== %s\n", name);
        std::fflush(stdout);
        values.push_back(inChild(argv[0], name));
        std::printf("%s: %.2f\n", name, values.back());
        std::fflush(stdout);
    }
    std::printf("400 windows x 4 MB thumbnails: peak %.0f MB (40 kB thumbnails: %.0f MB)\n", values[1],
                values[0]);
    std::printf("3.1 MB window lists back to back: peak %.0f MB (one every 1.5 s: %.0f MB)\n", values[3],
                values[2]);
    std::printf("10,000 windows + 10,000 apps + 200 displays: main thread %.2f s (20 + 20 + 2: %.2f s)\n",
                values[5], values[4]);
    std::printf("BENCH viewer_rss_hostile_thumbnails %.0f MB\n", values[1]);
    std::printf("BENCH viewer_rss_catalog_flood %.0f MB\n", values[3]);
    std::printf("BENCH viewer_main_thread_busy_10000_windows %.2f s\n", values[5]);
    return 0;
}
