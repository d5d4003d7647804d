/*
 * Drives a HostLink against a TestPeer that plays the host, from opening streams to closing them,
 * along with the lists, pictures and cursor the host sends back. A test brings the link up, acts
 * on the link or its viewer, and reads the next message of a given type from the peer. In the
 * other direction the peer sends and the test pumps the main queue until the link's state shows
 * the effect. Several tests rely on messages being handled in the order sent: once a later one has
 * taken effect, the earlier ones have been dealt with too.
 */
#include <gtest/gtest.h>

#include "shared/messages/Apps.h"
#include "shared/messages/CursorShape.h"
#include "shared/messages/Displays.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Pointer.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/TextFocus.h"
#include "shared/messages/UpdateStream.h"
#include "shared/messages/Windows.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/VideoConfig.h"
#include "support/LinkHarness.h"
#include "support/viewing/ViewerFixture.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::pumpUntil;
using Testing::TestPeer;

struct HostLinkStreams : Testing::ViewerFixture {
    TestPeer peer;
    // Null until a test assigns it, so sendDisplays() and direct uses of the link need connected()
    // or welcomed() first.
    std::shared_ptr<HostLink> link;

    void connected() {
        saveHost(peer);
        link = welcomed(peer, true);
    }

    // Takes the peer's next message of the type and decodes its body. A missing or undecodable
    // message fails the test but yields a default record, so the caller's comparisons still run
    // without dereferencing nothing. The stream number is written only when a message came.
    template <class Record>
    Record nextRequest(MessageType type, std::uint16_t* stream = nullptr) {
        auto message = peer.nextOf(main, type);
        EXPECT_TRUE(message);
        if (!message) {
            return {};
        }
        if (stream) {
            *stream = message->header.stream;
        }
        auto record = decodeJSON<Record>(ByteView(message->body));
        EXPECT_TRUE(record);
        return record.value_or(Record{});
    }

    // Waits for a list that is not empty, so it suits a test's first display list. On a second
    // call the old list would satisfy the wait at once, and an empty list would make it time out.
    void sendDisplays(std::vector<DisplayInfo> displays) {
        peer.sendJSON(MessageType::displays, Displays{std::move(displays)});
        ASSERT_TRUE(pumpUntil(main, [&] { return !link->displays().empty(); }));
    }
};

TEST_F(HostLinkStreams, OpenAsksWithRoundedAreaAndPreferences) {
    connected();
    struct Case {
        Source source;
        double width, height, scale;
        Area sent;
        std::optional<bool> fit;
    };
    // Halves round up, so 100.5 by 99.5 is sent as 101 by 100. Values that are too small are
    // raised to a floor: 10 becomes 64 and a scale of 0.1 becomes 0.25. The fit preference goes
    // out for a window and is left unset for a display.
    const Case cases[] = {
        {Source::ofWindow(5), 100.5, 99.5, 2, {101, 100, 2}, false},
        {Source::ofDisplay(1), 10, 10, 0.1, {64, 64, 0.25}, std::nullopt},
    };
    std::uint16_t expected = 1;
    for (const Case& c : cases) {
        const auto stream = link->openStream(c.source, "title", c.width, c.height, c.scale);
        ASSERT_EQ(stream, expected++);
        std::uint16_t on = 0;
        const auto request = nextRequest<OpenStream>(MessageType::openStream, &on);
        EXPECT_EQ(on, *stream);
        EXPECT_EQ(request.source, c.source);
        EXPECT_EQ(request.area, c.sent);
        EXPECT_EQ(request.fit, c.fit);
        EXPECT_EQ(request.fps, 60);
        EXPECT_EQ(request.quality, "balanced");
        EXPECT_FALSE(request.resolution);
        EXPECT_FALSE(request.bitrate);
        EXPECT_EQ(link->streams().at(*stream).state, StreamInfo::State::starting);
    }
    // Both streams are still starting, as no state has come from the host, and they already count
    // as live.
    EXPECT_EQ(viewer->liveStreamCount(), 2);
}

TEST_F(HostLinkStreams, StreamNumbersWrapAndSkipNumbersInUse) {
    connected();
    ASSERT_EQ(link->openStream(Source::ofDisplay(1), "kept", 800, 600, 1), 1);
    ASSERT_EQ(link->openStream(Source::ofDisplay(1), "kept", 800, 600, 1), 2);
    // Each passing stream is closed at once, yet the next one gets a higher number: a freed number
    // is not reused before the counter wraps. The index is an int because a 16-bit one could never
    // exceed 65535 and the loop would not end.
    for (int i = 3; i <= 65535; ++i) {
        const auto stream = link->openStream(Source::ofWindow(9), "passing", 800, 600, 1);
        ASSERT_EQ(stream, i);
        link->closeStream(*stream);
    }
    // After 65535 the counter goes to 1, not 0. Zero is the stream number these tests use for
    // messages that belong to no stream, such as thumbnails and icons.
    EXPECT_EQ(link->nextStream(), 1);
    // 1 and 2 are still open: the counter passes over them.
    EXPECT_EQ(link->openStream(Source::ofWindow(9), "after the wrap", 800, 600, 1), 3);
}

TEST_F(HostLinkStreams, OpenNeedsAConnectedLink) {
    link = welcomed(peer, false);
    EXPECT_FALSE(link->openStream(Source::ofDisplay(1), "display", 800, 600, 1));
    EXPECT_TRUE(link->streams().empty());
}

TEST_F(HostLinkStreams, InputFlagFollowsTheDisplayList) {
    connected();
    // The last field decides input: false makes a display watch-only, while unset and true both
    // allow it.
    sendDisplays({{1, "Watch only", 800, 600, 1, true, std::nullopt, false},
                  {2, "Second", 800, 600, 1, false, std::nullopt, std::nullopt},
                  {3, "Driven", 800, 600, 1, false, std::nullopt, true}});
    struct Case {
        Source source;
        bool input;
    };
    // A display source without an id, or with id 0, gets the same answer as display 1 here. An id
    // missing from the list, such as 99, allows input, and so does a window, even one whose id
    // equals that of a watch-only display.
    const Case cases[] = {
        {Source::ofDisplay(1), false}, {{"display", std::nullopt, std::nullopt}, false},
        {Source::ofDisplay(0), false}, {Source::ofDisplay(2), true},
        {Source::ofDisplay(3), true},  {Source::ofDisplay(99), true},
        {Source::ofWindow(1), true},
    };
    for (const Case& c : cases) {
        const auto stream = link->openStream(c.source, "s", 800, 600, 1);
        ASSERT_TRUE(stream);
        EXPECT_EQ(link->streams().at(*stream).input, c.input) << encodeJSON(c.source);
    }
    // Input for a watch-only stream never leaves.
    link->sendInput(Input{InputKind::move, 0.5, 0.5}, 1);
    // Streams are numbered from 1 in the order of the cases, so 4 is the one showing display 2,
    // which takes input. Had the move on stream 1 been sent, the peer would have read it first.
    link->sendInput(Input{InputKind::move, 0.25, 0.25}, 4);
    auto input = peer.nextOf(main, MessageType::input);
    ASSERT_TRUE(input);
    EXPECT_EQ(input->header.stream, 4);
}

TEST_F(HostLinkStreams, ViewportChangesAreSentOnlyWhenTheyMatter) {
    connected();
    const auto stream = *link->openStream(Source::ofWindow(5), "w", 800, 600, 2);
    nextRequest<OpenStream>(MessageType::openStream);
    struct Case {
        double width, height, scale;
        std::optional<Area> sent;
    };
    // The cases build on each other, starting from the 800 by 600 at scale 2 sent on opening. The
    // comparison is with the area last sent, not the last one asked for: 808 differs from 800 by 8
    // and goes out, although it is just 1 more than the 807 before it.
    const Case cases[] = {
        {807, 600, 2, std::nullopt},  // under 8 points: the host keeps its size
        {808, 600, 2, Area{808, 600, 2}},
        {808, 600, 1, Area{808, 600, 1}},  // a new scale always counts
        {63, 600, 1, std::nullopt},        // too small: ignored altogether
    };
    for (const Case& c : cases) {
        link->setViewport(stream, c.width, c.height, c.scale);
        if (c.sent) {
            // Cases that send nothing are checked here as well: an update for 807 would be read in
            // place of the expected 808 and fail the comparison.
            const auto update = nextRequest<UpdateStream>(MessageType::updateStream);
            EXPECT_EQ(update, UpdateStream{c.sent});
        }
    }
    // The ignored 63 must not overwrite the remembered area, or later changes would be measured
    // from a size the host was not told.
    EXPECT_EQ(link->areas().at(stream).width, 808);
    EXPECT_FALSE(peer.nextOf(main, MessageType::updateStream, 300ms));
}

TEST_F(HostLinkStreams, PreferencesReachEveryStreamThatHasNotEnded) {
    connected();
    const auto window = *link->openStream(Source::ofWindow(5), "w", 800, 600, 2);
    const auto display = *link->openStream(Source::ofDisplay(1), "d", 800, 600, 2);
    const auto ended = *link->openStream(Source::ofDisplay(2), "e", 800, 600, 2);
    peer.sendJSON(MessageType::streamState, StreamState{"ended", "closed"}, ended);
    // The link has to know that the stream has ended before the preferences change, otherwise it
    // would still be sent an update.
    ASSERT_TRUE(pumpUntil(main, [&] { return link->streams().at(ended).state == StreamInfo::State::ended; }));

    StreamPrefs prefs = viewer->prefs();
    prefs.loupeZoom = 3;  // an option nothing acts on is still a change
    viewer->setPrefs(prefs);
    // Keyed by stream number so that the test does not depend on which stream is updated first.
    std::map<std::uint16_t, UpdateStream> updates;
    for (int i = 0; i < 2; ++i) {
        std::uint16_t stream = 0;
        auto update = nextRequest<UpdateStream>(MessageType::updateStream, &stream);
        updates[stream] = update;
    }
    // An update repeats the area and the stream options in full, not just what changed. The loupe
    // zoom that triggered it is not among them.
    EXPECT_EQ(updates.at(window), (UpdateStream{Area{800, 600, 2}, false, 60, "balanced", std::nullopt, 0}));
    EXPECT_EQ(updates.at(display),
              (UpdateStream{Area{800, 600, 2}, std::nullopt, 60, "balanced", std::nullopt, 0}));
    EXPECT_EQ(link->sentPicture(), 0);
    EXPECT_FALSE(peer.nextOf(main, MessageType::updateStream, 300ms));

    // The same value again is stored but sends nothing.
    viewer->setPrefs(prefs);
    EXPECT_FALSE(peer.nextOf(main, MessageType::updateStream, 300ms));
    EXPECT_EQ(StreamPrefs::load(*defaults), prefs);
}

TEST_F(HostLinkStreams, StreamStatesUpdateTheRecordAndThePicturePreference) {
    connected();
    const auto stream = *link->openStream(Source::ofDisplay(1), "d", 800, 600, 2);
    // The sink exists as soon as the stream is opened, before the host has answered.
    ASSERT_EQ(sinks->size(), 1u);
    StreamState live{.state = "live",
                     .width = 1920,
                     .height = 1080,
                     .fps = 30,
                     .quality = "speed",
                     .bitrate = 8000000,
                     .resolution = 1080};
    peer.sendJSON(MessageType::streamState, live, stream);
    ASSERT_TRUE(pumpUntil(main, [&] { return link->streams().at(stream).state == StreamInfo::State::live; }));
    const auto& record = link->streams().at(stream);
    EXPECT_EQ(record.width, 1920);
    EXPECT_EQ(record.height, 1080);
    EXPECT_EQ(record.fps, 30);
    EXPECT_EQ(record.quality, "speed");
    // The host's height becomes the preference, and the preference goes back to the streams.
    EXPECT_EQ(viewer->prefs().picture, 1080);
    EXPECT_EQ(nextRequest<UpdateStream>(MessageType::updateStream).resolution, 1080);
    EXPECT_EQ(link->sentPicture(), 1080);

    // While our own change is on its way, another height leaves everything alone; the sent one
    // clears the pending value.
    const StreamState other{.state = "live", .width = 1280, .resolution = 720};
    // The order matters. The pending value is cleared by the second message, so by the time the
    // wait ends the 720 has been handled as well, and the preference is still 1080.
    peer.sendJSON(MessageType::streamState, other, stream);
    peer.sendJSON(MessageType::streamState, live, stream);
    ASSERT_TRUE(pumpUntil(main, [&] { return !link->sentPicture(); }));
    EXPECT_EQ(viewer->prefs().picture, 1080);
    EXPECT_EQ(link->streams().at(stream).height, 1080);  // a width alone left the size

    // A height outside the presets is not adopted.
    live.resolution = 900;
    peer.sendJSON(MessageType::streamState, live, stream);
    peer.sendJSON(MessageType::streamState, StreamState{"ended", "windowClosed"}, stream);
    // The ended state was sent after the 900, so the height has already been considered and
    // refused when this wait ends.
    ASSERT_TRUE(
        pumpUntil(main, [&] { return link->streams().at(stream).state == StreamInfo::State::ended; }));
    EXPECT_EQ(viewer->prefs().picture, 1080);
    EXPECT_EQ(link->streams().at(stream).reason, "windowClosed");
    EXPECT_EQ((*sinks)[0]->resets, 1);
    std::shared_ptr<StreamSink> routed;
    // The lookup runs on the viewer's queue, not on the test's thread. Ending a stream removes its
    // route to the sink, while its record stays in streams() with the reason.
    Testing::runOn(viewer->queue(), [&] { routed = link->surfaceForQueue(stream); });
    EXPECT_FALSE(routed);
    EXPECT_EQ(viewer->liveStreamCount(), 0);

    // A state for a stream the viewer never opened is dropped.
    peer.sendJSON(MessageType::streamState, StreamState{"live"}, 4242);
    main.runPending();
    EXPECT_FALSE(link->streams().contains(4242));
}

TEST_F(HostLinkStreams, VideoGoesStraightToTheStreamsSink) {
    connected();
    const auto stream = *link->openStream(Source::ofDisplay(1), "d", 800, 600, 2);
    ASSERT_EQ(sinks->size(), 1u);
    // Still read after closeStream() below, so the fixture's list must keep the sink alive once
    // the link has let go of it.
    auto& sink = *(*sinks)[0];
    VideoConfig config;
    config.width = 640;
    config.height = 480;
    config.parameterSets = {Bytes{0x67, 1, 2}, Bytes{0x68, 3}};
    // These configurations carry an unusable NAL length size and must be stopped before the sink.
    // The count of one further down proves it, since just the last configuration sent is good.
    for (const int size : {0, 255, 3}) {
        VideoConfig unusable = config;
        unusable.nalLengthSize = size;
        peer.send(MessageType::videoConfig, stream, unusable.encode());
    }
    peer.send(MessageType::videoConfig, stream, Bytes{2, 4, 0});  // does not decode
    peer.send(MessageType::videoConfig, stream, config.encode());
    peer.send(MessageType::videoFrame, 999, Bytes{0, 0, 0, 1, 0x65}, true);  // never opened
    // Sent last on purpose: when this frame reaches the sink, the refused configurations and the
    // frame for stream 999 have already been handled.
    peer.send(MessageType::videoFrame, stream, Bytes{0, 0, 0, 1, 0x65}, true);
    ASSERT_TRUE(pumpUntil(main, [&] { return sink.frameCount() == 1; }));
    EXPECT_EQ(sink.configCount(), 1u);
    EXPECT_EQ(sink.configs[0], config);
    EXPECT_TRUE(sink.frames[0].second);

    // The sink's call for a key frame becomes a request to the host.
    sink.onDecodeTrouble();
    std::uint16_t on = 0;
    auto request = peer.nextOf(main, MessageType::requestKeyframe);
    ASSERT_TRUE(request);
    on = request->header.stream;
    EXPECT_EQ(on, stream);

    // Unlike a stream the host ends, one closed from this side leaves no record behind. Its
    // viewport goes too, and the sink is reset once.
    link->closeStream(stream);
    auto close = peer.nextOf(main, MessageType::closeStream);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->header.stream, stream);
    EXPECT_TRUE(link->streams().empty());
    EXPECT_TRUE(link->viewports().empty());
    EXPECT_EQ(sink.resets, 1);
    peer.send(MessageType::videoFrame, stream, Bytes{0, 0, 0, 1, 0x41});
    // A dropped frame leaves nothing to wait for, so the test allows a fixed time for a wrong
    // delivery to show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink.frameCount(), 1u);
}

TEST_F(HostLinkStreams, ThumbnailsAndIconsOnlyForListedIds) {
    connected();
    Windows windows;
    windows.windows.push_back({5, "Editor", "editor", "Editor", 800, 600});
    peer.sendJSON(MessageType::windows, windows);
    sendDisplays({{1, "Main", 800, 600, 1, true}});
    Apps apps;
    apps.apps.push_back({"files", "Files"});
    peer.sendJSON(MessageType::apps, apps);
    const Bytes jpeg{0xFF, 0xD8, 0xFF};
    const Bytes png{0x89, 'P', 'N', 'G'};
    // The lists went out first, so ids 6 and 2 are already known to be unlisted. The icons follow
    // the thumbnails, so waiting for two icons covers the thumbnails too.
    peer.send(MessageType::thumbnail, 0, thumbnailBody(5, jpeg));
    peer.send(MessageType::thumbnail, 0, thumbnailBody(6, jpeg));
    peer.send(MessageType::displayThumbnail, 0, thumbnailBody(1, jpeg));
    peer.send(MessageType::displayThumbnail, 0, thumbnailBody(2, jpeg));
    peer.send(MessageType::appIcon, 0, appIconBody("files", png));
    peer.send(MessageType::appIcon, 0, appIconBody("editor", png));  // a window's application
    peer.send(MessageType::appIcon, 0, appIconBody("unlisted", png));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->icons().size() == 2; }));
    main.runPending();
    EXPECT_EQ(link->thumbnails().size(), 1u);
    EXPECT_EQ(link->thumbnails().at(5), jpeg);
    EXPECT_EQ(link->displayThumbnails().size(), 1u);
    EXPECT_FALSE(link->icons().contains("unlisted"));

    // A new list drops what belongs to ids no longer in it.
    peer.sendJSON(MessageType::windows, Windows{});
    ASSERT_TRUE(pumpUntil(main, [&] { return link->thumbnails().empty(); }));
    // The editor icon was kept for the window's sake and goes with it. The files icon stays
    // because the application list still names it.
    EXPECT_EQ(link->icons().size(), 1u);
    EXPECT_TRUE(link->icons().contains("files"));
}

// The interface listens to the viewer from several views at once; a link's catalog, thumbnails and
// cursor reach every one of them, and one that stops listening hears nothing more.
TEST_F(HostLinkStreams, CatalogAndThumbnailChangesReachEveryViewerListener) {
    connected();
    int first = 0;
    int second = 0;
    int linkHeard = 0;
    const int firstToken = viewer->addListener([&] { ++first; });
    const int secondToken = viewer->addListener([&] { ++second; });
    const int linkToken = link->addListener([&] { ++linkHeard; });
    Windows windows;
    windows.windows.push_back({5, "Editor", "editor", "Editor", 800, 600});
    peer.sendJSON(MessageType::windows, windows);
    ASSERT_TRUE(pumpUntil(main, [&] { return !link->windows().empty(); }));
    // How many times a listener is told depends on how the work falls into turns of the main
    // queue, so the counts are compared with each other and not with a fixed number.
    EXPECT_GT(first, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, linkHeard);

    viewer->removeListener(firstToken);
    const int before = first;
    peer.send(MessageType::thumbnail, 0, thumbnailBody(5, Bytes{0xFF, 0xD8, 0xFF}));
    ASSERT_TRUE(pumpUntil(main, [&] { return !link->thumbnails().empty(); }));
    EXPECT_EQ(first, before);
    EXPECT_EQ(second, linkHeard);
    // The callbacks refer to counters on this test's stack, so they are removed before those go
    // out of scope.
    viewer->removeListener(secondToken);
    link->removeListener(linkToken);
}

TEST_F(HostLinkStreams, CursorAndTextFocusChangeOnlyWhenDifferent) {
    connected();
    int changes = 0;
    const int token = link->addListener([&] { ++changes; });
    const CursorShape shape{"iVBORw0KGgo=", 16, 16, 1, 1};
    peer.sendJSON(MessageType::cursorShape, shape);
    peer.sendJSON(MessageType::cursorShape, shape);
    // The catalog starts without text focus, so this is no change. Of the five messages, the first
    // shape and the later focus are the two real ones.
    peer.sendJSON(MessageType::textFocus, TextFocus{false});
    peer.sendJSON(MessageType::pointer, Pointer{0.5, 0.5, true});
    peer.sendJSON(MessageType::textFocus, TextFocus{true});
    // The state can change before the listeners are told, so the wait asks for both.
    ASSERT_TRUE(pumpUntil(main, [&] { return link->textEditing() && changes > 0; }));
    EXPECT_EQ(link->cursorShape(), shape);
    main.runPending();
    // Told once per turn of the main queue, at most once per real change; which message changed
    // what the catalog holds is LinkCatalog's to say.
    EXPECT_LE(changes, 2);
    link->removeListener(token);
}

}  // namespace
}  // namespace Pravio
