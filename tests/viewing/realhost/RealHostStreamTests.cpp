/*
 * Runs a viewer inside the test process against a host running as a process of its own, and
 * follows video from the host's screen to decoded pictures. A test starts a host, pairs with the
 * code it prints, opens streams on the link and takes pictures from the sinks that the viewer
 * asked the fixture to make. Sinks are told apart only by the order of their making, so the order
 * in which streams are opened decides which index a test reads. Waiting is done by pumping the
 * main executor, as the link's changes of state are awaited there.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shared/base/Base64URL.h"
#include "shared/messages/StreamState.h"
#include "support/LinkHarness.h"
#include "support/ToolProcess.h"
#include "support/viewing/HostProcess.h"
#include "support/viewing/ViewerFixture.h"
#include "viewing/VideoDecoder.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::HostProcess;
using Testing::pumpUntil;

// Decodes what the link hands it, as the video surface will, and keeps the pictures.
class DecodingSink final : public StreamSink {
public:
    explicit DecodingSink(std::function<void()> onDecodeTrouble)
        : onDecodeTrouble_(std::move(onDecodeTrouble)) {}

    // The outcome is kept for feed, so a configuration the decoder refuses puts the sink back to
    // reporting trouble for every frame until a later one succeeds.
    void configure(const VideoConfig& config) override {
        configured_ = decoder_.configure(config);
        // Counts refused configurations too, so the count shows that one arrived and not that it
        // worked.
        ++configs;
    }
    void feed(Bytes frame, bool keyframe) override {
        if (!configured_) {
            onDecodeTrouble_();
            return;
        }
        // There are three ways out: a failure is reported, a picture is kept, and a frame that
        // gives neither passes silently, since it is no reason to report trouble.
        auto result = decoder_.decode(frame, keyframe);
        if (result.outcome == VideoDecoder::Outcome::failed) {
            onDecodeTrouble_();
        } else if (result.picture) {
            pictures.push(std::move(*result.picture));
        }
    }
    // Neither the decoder nor the kept pictures are touched, so pictures from before a reset stay
    // in the mailbox until a test takes them out.
    void reset() override {}

    std::atomic<int> configs{0};
    Testing::Mailbox<VideoDecoder::Picture> pictures;

private:
    std::function<void()> onDecodeTrouble_;
    VideoDecoder decoder_;
    bool configured_ = false;
};

struct Colour {
    int r, g, b;
};

// The picture is made by ImageMagick's convert, which must be installed; "xc:" asks it for a
// canvas of one colour. A failed assertion leaves only this function, and the caller carries on.
void solidPicture(const std::filesystem::path& path, int width, int height, const char* colour) {
    Testing::ToolProcess convert({"convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                                  std::string("xc:") + colour, path.string()});
    ASSERT_EQ(convert.waitForExit(30s), 0) << convert.output();
}

// Lossy coding and the conversion to RGB shift colours a little, so each channel may be off by 24:
// an expected 128 accepts 104 to 152.
void expectColour(const VideoDecoder::Picture& picture, int x, int y, Colour expected) {
    const auto rgb = picture.rgbAt(x, y);
    EXPECT_NEAR(rgb[0], expected.r, 24) << x << "," << y;
    EXPECT_NEAR(rgb[1], expected.g, 24) << x << "," << y;
    EXPECT_NEAR(rgb[2], expected.b, 24) << x << "," << y;
}

struct RealHostStreams : Testing::ViewerFixture {
    // In the order the viewer asked for them. The shared ownership here keeps a sink and its
    // pictures readable after its stream has ended, and nothing is removed, so an index stays
    // valid for the whole test.
    std::vector<std::shared_ptr<DecodingSink>> decoders;
    std::unique_ptr<HostProcess> host;
    std::shared_ptr<HostLink> link;

    RealHostStreams() {
        Viewer::Options options;
        options.makeSink = [this](SerialQueue&, std::function<void()> onDecodeTrouble) {
            auto sink = std::make_shared<DecodingSink>(std::move(onDecodeTrouble));
            decoders.push_back(sink);
            return sink;
        };
        // The viewer presents the fixture's own identity, which lets pair() wait for this very
        // fingerprint in what the host saved.
        options.loadIdentity = [this] { return std::optional<Identity>(client); };
        viewer = Viewer::make(*defaults, main, std::move(options));
    }

    // A demo desktop: a teal display with one orange window on it.
    void startHost(std::uint16_t port = 0) {
        // The description is written after both pictures, and its presence means the folder is
        // done: a second call reuses it.
        const auto folder = scratch.path() / "demo";
        std::filesystem::create_directories(folder);
        if (!std::filesystem::exists(folder / "demo.json")) {
            solidPicture(folder / "display.png", 1280, 720, "#008080");
            solidPicture(folder / "window.png", 480, 360, "#FF8000");
            std::ofstream(folder / "demo.json") << R"({"name": "Demo Host",
                "display": {"name": "Demo Display", "image": "display.png", "width": 1280, "height": 720},
                "windows": [{"title": "Orange", "app": "Painter", "bundle": "painter.desktop",
                             "image": "window.png", "x": 40, "y": 40, "width": 480, "height": 360}]})";
        }
        host = std::make_unique<HostProcess>(
            HostProcess::Options{scratch.path() / "host", port, true, folder / "demo.json"});
    }

    // Connects to the host by its address and pairs with the code it printed.
    void connectAndPair() {
        link = viewer->connectToAddress("127.0.0.1", host->port());
        ASSERT_TRUE(pumpUntil(
            main, [&] { return link->phase() == HostLink::Phase::pairing; }, 20s));
        // The code is asked for only once the link is pairing; submitting it is what lets the link
        // go on to connected.
        const auto code = host->nextPairingCode(main);
        ASSERT_TRUE(code) << host->output();
        link->submitCode(*code);
        ASSERT_TRUE(pumpUntil(
            main, [&] { return link->phase() == HostLink::Phase::connected; }, 20s))
            << link->status();
    }

    // Leaves the link ready for use. The host must have saved the pairing before a test kills it,
    // or it could come back not knowing this viewer. Both lists must be filled because the tests
    // call front() on them, which is undefined on an empty list.
    void pair() {
        ASSERT_NO_FATAL_FAILURE(connectAndPair());
        ASSERT_TRUE(host->waitForSaved(Base64URL::encode(client.fingerprint)))
            << "the host never saved the pairing";
        ASSERT_TRUE(pumpUntil(
            main, [&] { return !link->windows().empty() && !link->displays().empty(); }, 20s));
    }

    // Takes the next picture not yet taken, so after a drain it is a new one. The sink must
    // already exist, as at() throws otherwise. The result of the wait is dropped because an empty
    // return already says that the time ran out.
    std::optional<VideoDecoder::Picture> firstPicture(std::size_t sink) {
        std::optional<VideoDecoder::Picture> picture;
        pumpUntil(
            main, [&] { return (picture = decoders.at(sink)->pictures.pop(0ms)).has_value(); }, 30s);
        return picture;
    }
};

TEST_F(RealHostStreams, WindowAndDisplayStreamsDecodeToTheirColours) {
    startHost();
    pair();
    const WindowInfo window = link->windows().front();
    EXPECT_EQ(window.title, "Orange");
    // Opened before the display's stream, so the window's sink is number 0 and the display's
    // number 1.
    const auto windowStream = link->openStream(Source::ofWindow(window.id), window.title, 480, 360, 1);
    const auto displayStream =
        link->openStream(Source::ofDisplay(link->displays().front().id), "Demo Display", 1280, 720, 1);
    ASSERT_TRUE(windowStream && displayStream);

    const auto windowPicture = firstPicture(0);
    ASSERT_TRUE(windowPicture);
    EXPECT_GE(decoders[0]->configs, 1);
    // The middle is worked out from the decoded size, which need not be the size asked for. The
    // window's #FF8000 is 255, 128, 0.
    expectColour(*windowPicture, windowPicture->width / 2, windowPicture->height / 2, {255, 128, 0});

    // The point checked lies at three quarters of the width and height. On the 1280 × 720 display
    // that is 960, 540, while the window covers only 40 to 520 across and 40 to 400 down; a
    // fraction holds at any scale.
    const auto displayPicture = firstPicture(1);
    ASSERT_TRUE(displayPicture);
    // Away from the window the display shows its own colour.
    expectColour(*displayPicture, displayPicture->width * 3 / 4, displayPicture->height * 3 / 4,
                 {0, 128, 128});

    // A decoded picture does not prove that the link already calls the stream live, so the state
    // is waited for separately.
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->streams().at(*windowStream).state == StreamInfo::State::live; }, 20s));
    EXPECT_GT(link->streams().at(*windowStream).width, 0);
    EXPECT_EQ(viewer->liveStreamCount(), 2);

    // Nothing is pumped between the close and the checks: the stream must be gone from the list
    // and the count by the time closeStream returns.
    link->closeStream(*windowStream);
    EXPECT_FALSE(link->streams().contains(*windowStream));
    EXPECT_EQ(viewer->liveStreamCount(), 1);
}

TEST_F(RealHostStreams, StreamsComeBackUnderTheirNumbersAfterTheHostRestarts) {
    // This link was made to an address and port, so its redial succeeds only if the host comes
    // back on the same port.
    startHost(HostProcess::restartablePort());
    pair();
    // Here the display comes first and has sink 0, the reverse of the test above.
    const auto first =
        *link->openStream(Source::ofDisplay(link->displays().front().id), "display", 1280, 720, 1);
    const auto second =
        *link->openStream(Source::ofWindow(link->windows().front().id), "window", 480, 360, 1);
    // Both streams must have delivered before the kill, so that what follows tests a return and
    // not a late start.
    ASSERT_TRUE(firstPicture(0));
    ASSERT_TRUE(firstPicture(1));

    host->kill();
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->isRetrying(); }, 20s));
    // The stream stays in the list under its number while the link is down; only its state
    // changes.
    EXPECT_EQ(link->streams().at(first).state, StreamInfo::State::reconnecting);
    host->startAgain();
    ASSERT_TRUE(Testing::retryUntilConnected(main, *link)) << link->status();
    EXPECT_EQ(link->streams().size(), 2u);
    // New pictures arrive through the same sinks, under the same stream numbers.
    while (decoders[0]->pictures.pop(0ms)) {
    }
    // The loop above threw away what was queued in sink 0, so this picture was not left over from
    // before the restart.
    ASSERT_TRUE(firstPicture(0));
    ASSERT_TRUE(firstPicture(1));
    EXPECT_TRUE(pumpUntil(
        main, [&] { return link->streams().at(first).state == StreamInfo::State::live; }, 20s));
    EXPECT_TRUE(pumpUntil(
        main, [&] { return link->streams().at(second).state == StreamInfo::State::live; }, 20s));
}

// A host found on the network that starts again on another port is found there: by the link's
// own redial and by "Connect Again", with its streams back under their numbers.
TEST_F(RealHostStreams, AFoundHostBackOnAnotherPortIsFoundThereAgain) {
    // The X server's desktop: only a host of the real desktop advertises itself.
    host = std::make_unique<HostProcess>(HostProcess::Options{
        scratch.path() / "x11host", HostProcess::restartablePort(), false, std::nullopt});
    ASSERT_NO_FATAL_FAILURE(connectAndPair());
    ASSERT_TRUE(host->waitForSaved(Base64URL::encode(client.fingerprint)));
    // Ties the service found by browsing to the host just paired, as other hosts may be on the
    // network.
    const std::string id = viewer->saved().at(0).hostID;
    // The first connection, by address, served only for pairing. It is dropped so that the next
    // one is made from the found service, which can follow the host to another port.
    viewer->disconnect(link->key());
    viewer->startBrowsing();
    std::optional<Found> service;
    ASSERT_TRUE(pumpUntil(
        main,
        [&] {
            for (const Found& found : viewer->found()) {
                // An entry for the same host with another kind of endpoint is passed over, since
                // the test is about a link that rests on the advertised service.
                if (found.hostID == id && found.endpoint.kind == Endpoint::Kind::service) {
                    service = found;
                }
            }
            return service.has_value();
        },
        30s));
    // No code is submitted this time: the host saved the pairing, so the link must reach connected
    // by itself.
    link = viewer->connect(*service);
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->phase() == HostLink::Phase::connected; }, 20s))
        << link->status();
    ASSERT_TRUE(pumpUntil(
        main, [&] { return !link->displays().empty(); }, 20s));
    // Read before the stream is opened: the next sink made is appended at exactly this index.
    const std::size_t sink = decoders.size();
    const auto stream =
        link->openStream(Source::ofDisplay(link->displays().front().id), "display", 1280, 720, 1);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(firstPicture(sink));

    const auto shownAt = [&](std::uint16_t port) {
        return pumpUntil(
            main,
            [&] {
                const auto& all = viewer->found();
                return std::any_of(all.begin(), all.end(), [&](const Found& found) {
                    // The port is compared as well as the key, so an entry still showing the port
                    // from before the restart does not end the wait.
                    return found.key == link->key() && found.endpoint.port == port;
                });
            },
            30s);
    };
    // Pictures again, in the stream's sink: the one it had through a redial, a new one after the
    // close released it.
    const auto comesBack = [&](const char* how, std::size_t into) {
        SCOPED_TRACE(how);
        // Emptied first, or a picture from before the restart would pass for a new one.
        while (decoders.at(into)->pictures.pop(0ms)) {
        }
        ASSERT_TRUE(firstPicture(into));
        EXPECT_TRUE(pumpUntil(
            main, [&] { return link->streams().at(*stream).state == StreamInfo::State::live; }, 20s));
    };

    const std::uint16_t first = host->port();
    host->kill();
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->isRetrying(); }, 20s));
    host->startAgainOnAnyPort();
    // On an unchanged port the redial would succeed without looking the host up again, and the
    // test would prove nothing.
    ASSERT_NE(host->port(), first);
    // The test's clock runs the retries as fast as they fail: let the network show the host first.
    ASSERT_TRUE(shownAt(host->port()));
    ASSERT_TRUE(Testing::retryUntilConnected(main, *link)) << link->status() << host->output();
    comesBack("redial", sink);

    // Away for longer than the retries last: the link closes, and connects again where it is now.
    const std::uint16_t second = host->port();
    host->kill();
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->isRetrying(); }, 20s));
    // Moves the test's clock over the whole retry period at once. The wait above comes first so
    // that the link is already retrying when the clock jumps.
    main.advance(HostLink::retryPeriod);
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->phase() == HostLink::Phase::closed; }, 60s));
    host->startAgainOnAnyPort();
    ASSERT_NE(host->port(), second);
    // Pressed once the network shows the host again, as a person would.
    ASSERT_TRUE(shownAt(host->port()));
    link->reconnect();
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->phase() == HostLink::Phase::connected; }, 60s))
        << link->status() << host->output();
    // The reopened stream must have brought a sink of its own: with the first at index 0, at least
    // two must exist now. The newest is the last one.
    ASSERT_GT(decoders.size(), sink + 1);
    comesBack("connect again", decoders.size() - 1);
}

TEST_F(RealHostStreams, WindowOfTheXServerStreamsUntilItCloses) {
    host = std::make_unique<HostProcess>(
        HostProcess::Options{scratch.path() / "x11host", 0, false, std::nullopt});
    ASSERT_NO_FATAL_FAILURE(connectAndPair());

    // Also the key by which the window is found in the host's list. It is pasted into a Python
    // string in single quotes, so it must not contain one.
    const std::string title = "Viewer colour window";
    auto window = std::make_unique<Testing::ToolProcess>(std::vector<std::string>{
        "python3", "-c",
        "import tkinter as tk\nroot = tk.Tk()\nroot.title('" + title +
            "')\nroot.geometry('400x300+200+150')\nroot.configure(bg='#2040E0')\nroot.mainloop()\n"});
    std::optional<WindowInfo> found;
    ASSERT_TRUE(pumpUntil(
        main,
        [&] {
            for (const auto& info : link->windows()) {
                if (info.title == title) {
                    // Copied out, because the list may change while the main executor is pumped.
                    found = info;
                }
            }
            return found.has_value();
        },
        30s))
        << window->output();
    const auto stream = link->openStream(Source::ofWindow(found->id), title, 400, 300, 1);
    ASSERT_TRUE(stream);
    const auto picture = firstPicture(0);
    ASSERT_TRUE(picture);
    // The window's #2040E0, that is 32, 64, 224.
    expectColour(*picture, picture->width / 2, picture->height / 2, {0x20, 0x40, 0xE0});

    // Ending the process ends its connection to the X server, which then destroys the window.
    window->kill();
    ASSERT_TRUE(pumpUntil(
        main, [&] { return link->streams().at(*stream).state == StreamInfo::State::ended; }, 30s));
    // Unlike a stream closed by the viewer, one ended by the host stays in the list, with its
    // reason.
    EXPECT_EQ(link->streams().at(*stream).reason, "windowClosed");
    std::shared_ptr<StreamSink> routed;
    // Looked up on the viewer's queue. The fixture still holds the sink, so an empty result means
    // that the link stopped routing to it, not that the sink was destroyed.
    Testing::runOn(viewer->queue(), [&] { routed = link->surfaceForQueue(*stream); });
    EXPECT_FALSE(routed);
}

}  // namespace
}  // namespace Pravio
