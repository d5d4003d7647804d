// Flat colours on the host's screen, through the real host's capture and either encoder, the
// viewer's decoding and its conversion to the picture it shows: within one level of what the
// screen holds once the picture is at rest.
#include <gtest/gtest.h>

#include <QImage>
#include <array>
#include <sstream>
#include <thread>

#include "host/x11/ClientGeometry.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Windows.h"
#include "shared/wire/VideoConfig.h"
#include "support/ManualExecutor.h"
#include "support/ScratchDirectory.h"
#include "support/StreamClient.h"
#include "support/viewing/HostProcess.h"
#include "support/x11/TestWindow.h"
#include "viewing/qt/VideoSurface.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

struct Patch {
    std::uint32_t colour;  // 0xRRGGBB
};

// Colours a converter gets wrong first: strong blues and magentas, the primaries, a mid grey.
constexpr std::array<Patch, 10> patches{{{0x3A6EA5},
                                         {0x1414E6},
                                         {0xDC14DC},
                                         {0x3366CC},
                                         {0xFF0000},
                                         {0x00FF00},
                                         {0x0000FF},
                                         {0x808080},
                                         {0xF0C81E},
                                         {0x202020}}};
// The patches fill a window of 320 by 128: five columns of 64 and two rows of 64.
constexpr int side = 64;  // each patch a square this size, five to a row

// A window of the host's desktop made of flat patches, each a child window the server fills.
class PatchWindow {
public:
    // The children need no drawing code or expose handling, because the X server paints each one
    // with its background pixel. The 0xRRGGBB value is passed as the pixel itself, so it is that
    // colour only where the root visual keeps red, green and blue in that order, eight bits each.
    explicit PatchWindow(const std::string& title)
        : window_({.x = 200, .y = 200, .width = side * 5, .height = side * 2, .colour = 0, .title = title}) {
        xcb_connection_t* c = window_.connection().get();
        for (std::size_t i = 0; i < patches.size(); ++i) {
            const xcb_window_t child = xcb_generate_id(c);
            const std::uint32_t colour = patches[i].colour;
            // Index 7 gives column 2 and row 1, so that child sits at (128, 64) inside the parent.
            xcb_create_window(c, XCB_COPY_FROM_PARENT, child, window_.id(), std::int16_t(int(i % 5) * side),
                              std::int16_t(int(i / 5) * side), side, side, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              window_.connection().screen()->root_visual, XCB_CW_BACK_PIXEL, &colour);
            xcb_map_window(c, child);
        }
        // xcb buffers requests; without the flush the patches might not be on the screen when the
        // host captures it.
        xcb_flush(c);
    }
    Testing::TestWindow& window() { return window_; }

private:
    // The children's ids are not kept: X destroys subwindows together with their parent.
    Testing::TestWindow window_;
};

// The name is what the client offers the host, what the welcome must answer, and the test's
// suffix.
struct CodecCase {
    Codec codec;
    const char* name;
};

class ColoursRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ColoursRoundTrip, FlatPatchesComeBackWithinOneLevelAtRest) {
    Testing::ScratchDirectory scratch;
    Testing::ManualExecutor main;
    // The process id tells this window apart from those of other runs, since the list is searched
    // by title.
    const std::string title = "Pravio patches " + std::to_string(::getpid());
    PatchWindow patchWindow(title);
    ASSERT_TRUE(patchWindow.window().isManaged());
    // Declared after the scratch directory and the window, so the host is destroyed before either
    // of them.
    Testing::HostProcess host({scratch.path() / "host", 0, false, std::nullopt});

    SerialQueue queue("test.client");
    // Offering a single codec leaves the host no other to pick, so each parameter exercises its
    // own encoder.
    Testing::StreamClient client(queue, {asio::ip::make_address("127.0.0.1"), host.port()},
                                 {.codecs = {GetParam().name}});
    ASSERT_TRUE(client.connected());
    const auto welcome = client.greet();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->codec, GetParam().name);
    const auto pairingCode = host.nextPairingCode(main);
    ASSERT_TRUE(pairingCode) << host.output();
    ASSERT_TRUE(client.pair(*pairingCode));
    // The type is checked before the body is decoded, and a list without the title does not end
    // the wait: the host may send one before it has noticed the window.
    const auto listed = client.waitFor(
        [&](const Testing::Received& m) {
            const auto windows = m.header.rawType == code(MessageType::windows)
                                     ? decodeJSON<Windows>(ByteView(m.body))
                                     : std::nullopt;
            return windows && std::any_of(windows->windows.begin(), windows->windows.end(),
                                          [&](const WindowInfo& w) { return w.title == title; });
        },
        20s);
    ASSERT_TRUE(listed) << host.output();
    // Neither the decoded list nor the search result is checked, because the wait above accepted
    // this same body only after finding the title in it.
    const auto windows = decodeJSON<Windows>(ByteView(listed->body));
    const WindowInfo info = *std::find_if(windows->windows.begin(), windows->windows.end(),
                                          [&](const WindowInfo& w) { return w.title == title; });

    // The window at its own size: one picture pixel for each of the screen's.
    client.sendJSON(MessageType::openStream, 1,
                    OpenStream{.source = Source::ofWindow(info.id),
                               .area = Area{double(info.width), double(info.height), 1},
                               .fps = 30});
    const auto surface = VideoSurface::make(main, {});
    const auto geometry = X11::ClientGeometry::read(patchWindow.window().connection(), info.id);
    ASSERT_TRUE(geometry);
    // The picture is taken to cover the window's whole frame, decorations included, while the
    // patches start at the client area. A frame at y 180 with its client at y 200 gives an offset
    // of 20.
    const double insideX = geometry->clientFrame.x - geometry->frame.x;
    const double insideY = geometry->clientFrame.y - geometry->frame.y;

    // What the viewer shows at each patch's middle, as 0xRRGGBB.
    const auto shown = [&](const QImage& picture) {
        std::vector<std::uint32_t> colours;
        const double sx = picture.width() / geometry->frame.width;
        const double sy = picture.height() / geometry->frame.height;
        for (std::size_t i = 0; i < patches.size(); ++i) {
            // The middle is 32 pixels from each edge, out of reach of colour bleeding in from a
            // neighbour. With offsets of 1 and 20, patch 7 is sampled at x = 1 + 128 + 32 = 161
            // and y = 20 + 64 + 32 = 116, before scaling.
            const double x = insideX + double(i % 5) * side + side / 2.0;
            const double y = insideY + double(i / 5) * side + side / 2.0;
            // The mask drops the alpha byte, which would otherwise spoil the comparison with
            // 0xRRGGBB.
            colours.push_back(picture.pixel(int(x * sx), int(y * sy)) & 0xFFFFFF);
        }
        return colours;
    };
    // The largest difference in one channel, not a sum: 0x3A6EA5 against 0x3B6EA3 differs by 1, 0
    // and 2, so the result is 2.
    const auto off = [](std::uint32_t a, std::uint32_t b) {
        int most = 0;
        for (int shift : {16, 8, 0}) {
            most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
        }
        return most;
    };
    // Kept outside the check so a failure can print the colours seen last; it stays empty if no
    // picture was ever there.
    std::vector<std::uint32_t> last;
    const auto settled = [&] {
        // One picture serves all the samples, so they cannot come from different frames.
        const QImage picture = surface->picture();
        if (picture.isNull()) {
            return false;
        }
        last = shown(picture);
        for (std::size_t i = 0; i < patches.size(); ++i) {
            if (off(last[i], patches[i].colour) > 1) {
                return false;
            }
        }
        return true;
    };
    // Video goes to the surface as it comes; once the encoder's refinements after the last change
    // are in, every patch holds.
    bool atRest = false;
    const auto until = std::chrono::steady_clock::now() + 40s;
    while (!atRest && std::chrono::steady_clock::now() < until) {
        // A null message means 300 ms went by without video, which is the usual moment to judge
        // the picture.
        const auto message = client.waitFor(
            [](const Testing::Received& m) {
                return m.header.stream == 1 && (m.header.rawType == code(MessageType::videoConfig) ||
                                                m.header.rawType == code(MessageType::videoFrame));
            },
            300ms);
        if (message && message->header.rawType == code(MessageType::videoConfig)) {
            if (const auto config = VideoConfig::decode(message->body)) {
                surface->configure(*config);
            }
        } else if (message) {
            // While frames keep coming the picture is not judged, as later ones may still refine
            // it.
            surface->feed(message->body, message->header.isKeyframe());
            continue;
        }
        // Decoding runs on another thread, so what was fed must be finished before the picture is
        // sampled.
        ASSERT_TRUE(surface->waitUntilIdle(20s));
        main.runPending();
        atRest = settled();
    }
    std::ostringstream seen;
    for (std::size_t i = 0; i < last.size(); ++i) {
        // A patch that is off by more than one level is marked, as in "3a6ea5 as 3c6ea5 !".
        seen << std::hex << patches[i].colour << " as " << last[i]
             << (off(last[i], patches[i].colour) > 1 ? " !" : "") << "; ";
    }
    EXPECT_TRUE(atRest) << seen.str();
}

INSTANTIATE_TEST_SUITE_P(Codecs, ColoursRoundTrip,
                         ::testing::Values(CodecCase{Codec::h264, "h264"}, CodecCase{Codec::hevc, "hevc"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Pravio
